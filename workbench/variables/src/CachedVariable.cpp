#include "variables/CachedVariable.h"

#include "variables/KernelAnalyzerCache.h"

namespace Zavik::OpenCL::Tools {

CachedVariable::CachedVariable(VornakBaseVariable* variable) : mVariable(variable) {}

CachedVariable::~CachedVariable() {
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
