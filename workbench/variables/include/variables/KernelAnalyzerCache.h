// KernelAnalyzerCache.h - a tab's model of the kernels of one program as the server last reported
// them: each kernel's arguments, the variable assigned to each argument, and the analysis
// results with the best, worst and selected configuration.
//
// By-value variables (uniform and struct uniform) are made by the cache from a value text and
// owned by the kernel record that holds them. Every other assigned variable belongs to the main
// window's lists; the cache only points to it and enters itself in the variable's set of caches.
// Errors are thrown as std::string.
#pragma once

#include "protocol/KernelAnalysisResults.h"

#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class VariableStore;

using StringLists = std::vector<std::vector<std::string>>;

class OneKernelCache {
public:
    explicit OneKernelCache(const std::string& name);
    // Deletes the by-value variables it holds.
    virtual ~OneKernelCache();
    OneKernelCache(const OneKernelCache&) = delete;
    OneKernelCache& operator=(const OneKernelCache&) = delete;

    const std::string& Name() const { return mName; }
    unsigned long ArgumentCount() const { return mArgNames.size(); }

    // Replaces the four text lists; every argument unassigned. `bindingTypes` gives the type
    // each argument binds as where the server reported one (a typedef of a built-in type); an
    // entry that is no built-in type of the argument's kind is not taken.
    void Set(const std::vector<std::string>& names, const std::vector<std::string>& types,
             const std::vector<std::string>& addressQualifiers,
             const std::vector<std::string>& accessQualifiers,
             const std::vector<std::string>& bindingTypes = {});
    // Merges a new report of this kernel: unchanged arguments keep their variables.
    void Update(const std::vector<std::string>& names, const std::vector<std::string>& types,
                const std::vector<std::string>& addressQualifiers,
                const std::vector<std::string>& accessQualifiers,
                const std::vector<std::string>& bindingTypes = {});
    // The types as written (what the argument table shows).
    void GetDetails(std::vector<std::string>& names, std::vector<std::string>& types,
                    std::vector<std::string>& addressQualifiers,
                    std::vector<std::string>& accessQualifiers,
                    std::vector<CachedVariable*>& variables) const;
    // The type each argument binds as: the built-in type behind a typedef, else as written.
    const std::vector<std::string>& BindingTypes() const { return mBindingTypes; }

    void AssignVariable(unsigned long position, CachedVariable* variable);
    // A struct argument's value takes its definition from the user structs of `variables`;
    // without a store or a struct of that name, "Failed to find struct definition" is thrown.
    void AssignVariable(unsigned long position, const std::string& valueText,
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
    // Sets the argument's pointer to null, deleting the by-value variable held there (also when
    // a merge drops the assignment: nothing else owns it).
    void clearArgument(unsigned long position);
    // The binding type of each argument from the reported list (see Set).
    static std::vector<std::string> bindingTypesOf(const std::vector<std::string>& types,
                                                   const std::vector<std::string>& reported);

    std::string mName;
    std::vector<std::string> mArgNames;
    std::vector<std::string> mArgTypes;
    std::vector<std::string> mBindingTypes;
    std::vector<std::string> mAddressQualifiers;
    std::vector<std::string> mAccessQualifiers;
    std::vector<CachedVariable*> mVariables;
    std::vector<KernelAnalysisResults> mResults;
    uint64_t mBest = 0;
    uint64_t mWorst = 0;
    bool mHasResults = false;
    uint64_t mSelectedConfig = 0;
};

class KernelAnalyzerCache {
public:
    KernelAnalyzerCache();
    // Removes itself from the set of every variable it still points to, then frees its records.
    virtual ~KernelAnalyzerCache();
    KernelAnalyzerCache(const KernelAnalyzerCache&) = delete;
    KernelAnalyzerCache& operator=(const KernelAnalyzerCache&) = delete;

    // Parses a build reply (log, "&", kernel-cache text) or a saved cache text and merges it.
    // False for an empty text, an empty kernel part or a text that is not a kernel-cache text.
    bool Update(const QString& text);
    // Merges the kernels; records of kernels not named are deleted. `bindingTypes` may be
    // shorter than the other lists (kernels without binding types).
    void Update(const std::vector<std::string>& kernelNames, const StringLists& argNames,
                const StringLists& argTypes, const StringLists& addressQualifiers,
                const StringLists& accessQualifiers, const StringLists& bindingTypes = {});

    // The store whose user structs give struct values their definitions (not owned): the one of
    // the window whose tab holds this cache. None until set.
    void setVariableStore(const VariableStore* variables) { mVariables = variables; }

    // The whole text last accepted by the parsing Update.
    const QString& CacheText() const { return mCacheText; }
    // The name at `position` of the last parsed text, or "".
    std::string getKernelName(unsigned int position) const;
    unsigned long KernelCount() const { return mKernelNames.size(); }

    void GetDetails(const std::string& kernel, std::vector<std::string>& names,
                    std::vector<std::string>& types, std::vector<std::string>& addressQualifiers,
                    std::vector<std::string>& accessQualifiers,
                    std::vector<CachedVariable*>& variables);
    // The type each argument of `kernel` binds as (OneKernelCache::BindingTypes).
    std::vector<std::string> GetBindingTypes(const std::string& kernel) const;
    void AssignVariable(const std::string& kernel, unsigned long position,
                        CachedVariable* variable);
    void AssignVariable(const std::string& kernel, unsigned long position,
                        const std::string& valueText);
    void UnassignVariable(const std::string& kernel, const std::string& argumentName);
    void UnassignVariable(const std::string& kernel, unsigned long position);
    void UnassignVariable(const CachedVariable* variable);
    std::string GetKernelsForVariable(const CachedVariable* variable) const;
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
    void ForgetVariable(const CachedVariable* variable);

private:
    std::map<std::string, OneKernelCache*> mKernels;
    // Every holder this cache entered itself in, still assigned or not, so that the destructor
    // can take itself out of all their sets.
    std::set<CachedVariable*> mEnteredIn;
    QString mCacheText;
    std::vector<std::string> mKernelNames;
    const VariableStore* mVariables = nullptr;
};

} // namespace Zavik::OpenCL::Tools
