#include "variables/CachedVariable.h"

#include "variables/KernelAnalyzerCache.h"

namespace Zavik::OpenCL::Tools {

CachedVariable::CachedVariable(VornakBaseVariable* variable) : mVariable(variable) {}

CachedVariable::~CachedVariable() {
    // A cache must never keep a pointer to a freed holder, whether or not the owner cleared it
    // from the caches first.
    const std::set<KernelAnalyzerCache*> caches = mCaches;
    for (KernelAnalyzerCache* cache : caches) {
        cache->ForgetVariable(this);
    }
    delete mVariable;
}

void CachedVariable::SetAssignedOn(KernelAnalyzerCache* cache) {
    mCaches.insert(cache);
}

void CachedVariable::UnassignOn(KernelAnalyzerCache* cache) {
    mCaches.erase(cache);
}

void CachedVariable::UnassignAll() {
    for (KernelAnalyzerCache* cache : mCaches) {
        cache->UnassignVariable(this);
    }
}

std::string CachedVariable::AssignedOn() const {
    std::string kernels;
    for (const KernelAnalyzerCache* cache : mCaches) {
        kernels += cache->GetKernelsForVariable(this) + ", ";
    }
    if (!kernels.empty()) {
        kernels.erase(kernels.size() - 2);
    }
    return kernels;
}

} // namespace Zavik::OpenCL::Tools
