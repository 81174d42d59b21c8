// CachedVariable.h - the workbench's holder of one engine variable, together with the users (the
// kernel caches) on which it has been assigned.
//
// Every buffer, image and sampler of the main window's lists is a CachedVariable, and so is each
// by-value value a kernel cache makes. The set of users only grows by assignment; clearing an
// argument does not shrink it, so it may name users that no longer use the variable. Before a
// listed variable is deleted, its owner calls UnassignAll; the destructor makes sure of it too.
// A user that is destroyed takes itself out of the set of every holder it was entered in.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <set>
#include <string>

namespace Zavik::OpenCL::Tools {

class CachedVariable;

// What binds listed variables to kernel arguments (a tab's kernel cache): the holder calls back
// through this when the variable is unassigned everywhere, named in a warning, or destroyed.
class VariableUser {
public:
    // Clears `variable` from every argument that holds it.
    virtual void UnassignVariable(const CachedVariable* variable) = 0;
    // The kernels whose arguments hold `variable`, joined by ", ".
    virtual std::string GetKernelsForVariable(const CachedVariable* variable) const = 0;
    // Called by a holder that is being destroyed: clears it from every argument and forgets it.
    virtual void ForgetVariable(const CachedVariable* variable) = 0;

protected:
    virtual ~VariableUser() = default;
};

class CachedVariable {
public:
    // Takes ownership of `variable`.
    explicit CachedVariable(VornakBaseVariable* variable);
    // Deletes the engine variable. The users of the set clear it from their arguments and
    // forget it, so that none keeps a pointer to the freed holder.
    ~CachedVariable();
    CachedVariable(const CachedVariable&) = delete;
    CachedVariable& operator=(const CachedVariable&) = delete;

    VornakBaseVariable* getVariable() const { return mVariable; }

    void SetAssignedOn(VariableUser* user);
    void UnassignOn(VariableUser* user);
    // Clears the variable from every argument of every user of the set; the set stays as it is.
    void UnassignAll();
    // The kernels that use the variable, for the warning before deleting it: each user's list
    // joined by ", ".
    std::string AssignedOn() const;

    const std::set<VariableUser*>& AssignedCaches() const { return mUsers; }

private:
    VornakBaseVariable* mVariable;
    std::set<VariableUser*> mUsers;
};

} // namespace Zavik::OpenCL::Tools
