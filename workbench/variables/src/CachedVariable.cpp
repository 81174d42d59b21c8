#include "variables/CachedVariable.h"

namespace Zavik::OpenCL::Tools {

CachedVariable::CachedVariable(VornakBaseVariable* variable) : mVariable(variable) {}

CachedVariable::~CachedVariable() {
    // A user must never keep a pointer to a freed holder, whether or not the owner cleared it
    // from the users first.
    const std::set<VariableUser*> users = mUsers;
    for (VariableUser* user : users) {
        user->ForgetVariable(this);
    }
    delete mVariable;
}

void CachedVariable::SetAssignedOn(VariableUser* user) {
    mUsers.insert(user);
}

void CachedVariable::UnassignOn(VariableUser* user) {
    mUsers.erase(user);
}

void CachedVariable::UnassignAll() {
    for (VariableUser* user : mUsers) {
        user->UnassignVariable(this);
    }
}

std::string CachedVariable::AssignedOn() const {
    std::string kernels;
    for (const VariableUser* user : mUsers) {
        kernels += user->GetKernelsForVariable(this) + ", ";
    }
    if (!kernels.empty()) {
        kernels.erase(kernels.size() - 2);
    }
    return kernels;
}

} // namespace Zavik::OpenCL::Tools
