// CachedVariable.h - the workbench's holder of one engine variable, together with the kernel
// caches on which it has been assigned.
//
// Every buffer, image and sampler of the main window's lists is a CachedVariable, and so is each
// by-value value a kernel cache makes. The set of caches only grows by assignment; clearing an
// argument does not shrink it, so it may name caches that no longer use the variable. Before a
// listed variable is deleted, its owner calls UnassignAll; the destructor makes sure of it too.
// A cache that is destroyed takes itself out of the set of every holder it was entered in.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <set>
#include <string>

namespace Zavik::OpenCL::Tools {

class KernelAnalyzerCache;

class CachedVariable {
public:
    // Takes ownership of `variable`.
    explicit CachedVariable(VornakBaseVariable* variable);
    // Deletes the engine variable. The caches of the set clear it from their arguments and
    // forget it, so that none keeps a pointer to the freed holder.
    ~CachedVariable();
    CachedVariable(const CachedVariable&) = delete;
    CachedVariable& operator=(const CachedVariable&) = delete;

    VornakBaseVariable* getVariable() const { return mVariable; }

    void SetAssignedOn(KernelAnalyzerCache* cache);
    void UnassignOn(KernelAnalyzerCache* cache);
    // Clears the variable from every argument of every cache of the set; the set stays as it is.
    void UnassignAll();
    // The kernels that use the variable, for the warning before deleting it: each cache's list
    // joined by ", ".
    std::string AssignedOn() const;

    const std::set<KernelAnalyzerCache*>& AssignedCaches() const { return mCaches; }

private:
    VornakBaseVariable* mVariable;
    std::set<KernelAnalyzerCache*> mCaches;
};

} // namespace Zavik::OpenCL::Tools
