// KernelAnalyzerCache.h - a tab's model of the kernels of one program as the server last reported
// them: each kernel's arguments, the variable assigned to each argument, and the analysis
// results with the best, worst and selected configuration.
//
// A by-value argument's value is made by the cache from the value the user gave and owned by the
// argument's record (ArgumentBinding::value). Every other assigned variable belongs to the main
// window's lists; the cache only points to it and enters itself in the variable's set of users.
// Errors are thrown as std::string.
#pragma once

#include "arguments/ArgumentBinding.h"

#include "variables/CachedVariable.h"

#include "protocol/KernelAnalysisResults.h"

#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VariableStore;

class OneKernelCache {
public:
    explicit OneKernelCache(const std::string& name);
    virtual ~OneKernelCache();
    OneKernelCache(const OneKernelCache&) = delete;
    OneKernelCache& operator=(const OneKernelCache&) = delete;

    const std::string& Name() const { return mName; }

    // Replaces the arguments; every argument unassigned. A record's bindingType is the type the
    // server reported it binds as (a typedef of a built-in type), or empty; one that is no
    // built-in type of the argument's kind is not taken. Variables in the records are ignored.
    void Set(std::vector<ArgumentBinding> arguments);
    // Merges a new report of this kernel (records as for Set): unchanged arguments keep their
    // variables.
    void Update(std::vector<ArgumentBinding> arguments);
    // One record per argument, in argument order.
    const std::vector<ArgumentBinding>& GetDetails() const { return mArguments; }

    // Throws the refusal ("... does not match argument ...") when the variable's type is not the
    // argument's, or an image's access qualifier is not the one a read-only or write-only image
    // argument has.
    void AssignVariable(unsigned long position, CachedVariable* variable);
    // A struct argument's value takes its definition from the user structs of `variables`;
    // without a store or a struct of that name, "Failed to find struct definition" is thrown.
    void AssignVariable(unsigned long position, const ArgumentValue& value,
                        const VariableStore* variables);
    void UnassignVariable(const std::string& argumentName);
    // A position not below the argument count does nothing.
    void UnassignVariable(unsigned long position);
    void UnassignVariable(const CachedVariable* variable);
    bool IsVariableAssignedHere(const CachedVariable* variable) const;
    void GetAllAssignedVariables(std::set<CachedVariable*>& variables) const;
    // This kernel's entry of the assignment text.
    QString GetKernelVars() const;

    void ClearResultsVector() { mResults.clear(); }
    void SetResultVector(const std::vector<KernelAnalysisResults>& results) { mResults = results; }
    void GetResultVector(std::vector<KernelAnalysisResults>& results) const { results = mResults; }
    void SetBestWorstResult(unsigned long best, unsigned long worst);
    void GetBestWorstResult(unsigned long& best, unsigned long& worst) const;
    void SetHasResults(bool has) { mHasResults = has; }
    bool GetHasResults() const { return mHasResults; }
    void SetSelectedConfiguration(unsigned long config) { mSelectedConfig = config; }
    unsigned long GetSelectedConfiguration() const { return mSelectedConfig; }

private:
    // Unbinds the argument: it no longer points to a listed variable and holds no value.
    void clearArgument(unsigned long position);
    // Turns each record's reported binding type into the one it binds as (see Set).
    static void resolveBindingTypes(std::vector<ArgumentBinding>& arguments);

    std::string mName;
    std::vector<ArgumentBinding> mArguments;
    std::vector<KernelAnalysisResults> mResults;
    uint64_t mBest = 0;
    uint64_t mWorst = 0;
    bool mHasResults = false;
    uint64_t mSelectedConfig = 0;
};

class KernelAnalyzerCache : public VariableUser {
public:
    KernelAnalyzerCache();
    // Removes itself from the set of every variable it still points to, then frees its records.
    ~KernelAnalyzerCache() override;
    KernelAnalyzerCache(const KernelAnalyzerCache&) = delete;
    KernelAnalyzerCache& operator=(const KernelAnalyzerCache&) = delete;

    // Parses a build reply (log, "&", kernel-cache text) or a saved cache text and merges it.
    // False for an empty text, an empty kernel part or a text that is not a kernel-cache text.
    bool Update(const QString& text);
    // Merges the kernels (the arguments of each as for OneKernelCache::Set); records of kernels
    // not named are deleted.
    void Update(const std::vector<std::string>& kernelNames,
                const std::vector<std::vector<ArgumentBinding>>& arguments);

    // The store whose user structs give struct values their definitions (not owned): the one of
    // the window whose tab holds this cache. None until set.
    void setVariableStore(const VariableStore* variables) { mVariables = variables; }

    // The whole text last accepted by the parsing Update.
    const QString& CacheText() const { return mCacheText; }
    // The name at `position` of the last parsed text, or "".
    std::string getKernelName(unsigned int position) const;
    unsigned long KernelCount() const { return mKernelNames.size(); }

    // The arguments of `kernel`, or the no-such-kernel text thrown. The records stay where they
    // are until the kernel's arguments are merged anew or the kernel goes.
    const std::vector<ArgumentBinding>& GetDetails(const std::string& kernel) const;
    void AssignVariable(const std::string& kernel, unsigned long position,
                        CachedVariable* variable);
    // Makes the by-value variable of the argument from `value` (see OneKernelCache).
    void AssignVariable(const std::string& kernel, unsigned long position,
                        const ArgumentValue& value);
    // The same from a text that was not read yet (a saved session's entry).
    void AssignVariable(const std::string& kernel, unsigned long position,
                        const std::string& valueText);
    void UnassignVariable(const std::string& kernel, const std::string& argumentName);
    void UnassignVariable(const std::string& kernel, unsigned long position);
    void UnassignVariable(const CachedVariable* variable) override;
    std::string GetKernelsForVariable(const CachedVariable* variable) const override;
    // The assignment text of every kernel.
    QString GetVarsByKernels() const;

    void SaveResultsToCache(const std::string& kernel,
                            const std::vector<KernelAnalysisResults>& results, unsigned long best,
                            unsigned long worst);
    void GetResultsFromCache(const std::string& kernel, std::vector<KernelAnalysisResults>& results,
                             unsigned long& best, unsigned long& worst);
    bool DoesKernelHaveResults(const std::string& kernel);
    void SetKernelSelectedConfig(const std::string& kernel, unsigned long config);
    unsigned long GetKernelSelectedConfig(const std::string& kernel);

    // The record of `kernel`, or the no-such-kernel text thrown.
    OneKernelCache* VerifyKernelExistence(const std::string& kernel) const;

    // Called by a holder that is being destroyed: clears it from every argument and forgets it.
    void ForgetVariable(const CachedVariable* variable) override;

private:
    std::map<std::string, OneKernelCache*> mKernels;
    // Every holder this cache entered itself in, still assigned or not, so that the destructor
    // can take itself out of all their sets.
    std::set<CachedVariable*, std::less<>> mEnteredIn;
    QString mCacheText;
    std::vector<std::string> mKernelNames;
    const VariableStore* mVariables = nullptr;
};

} // namespace Zavik::OpenCL::Tools
