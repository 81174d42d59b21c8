// VornakStructDefinition.cpp - user struct types, their users and their texts.
#include "engine/VornakStructDefinition.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"

#include <limits>

namespace Zavik::OpenCL::Tools {

// Describes user struct types as named, typed fields plus the definitions nested in them, and
// keeps the links to whatever uses them. Construction and later changes both go through Update,
// which checks its arguments, swaps in the new fields and then tells the registered variables.
// Struct links run both ways: mSubStructs maps a field index to the contained struct, whose
// mUsedByStructs points back, so Update and the destructor change both sides together. A
// definition owns its copied field types but not its sub-structs. Release checks or tells the
// users before it deletes the object.
VornakStructDefinition::VornakStructDefinition(
    const std::string& name, const std::vector<std::string>& fieldNames,
    const std::vector<DataTypesDetailsStruct*>& fieldTypes,
    const std::vector<VornakStructDefinition*>& subStructs) {
    try {
        Update(name, fieldNames, fieldTypes, subStructs);
    } catch (...) {
        // No object results: nothing may keep pointing at it.
        for (auto& entry : mSubStructs) {
            entry.second->mUsedByStructs.erase(this);
        }
        clearFieldTypes();
        throw;
    }
}

VornakStructDefinition::~VornakStructDefinition() {
    for (auto& entry : mSubStructs) {
        if (entry.second != nullptr) {
            entry.second->mUsedByStructs.erase(this);
        }
    }
    // A definition released by force leaves the structs that contained it without a sub-struct
    // for that field rather than with a dangling one.
    for (VornakStructDefinition* user : mUsedByStructs) {
        for (auto& entry : user->mSubStructs) {
            if (entry.second == this) {
                entry.second = nullptr;
            }
        }
    }
    clearFieldTypes();
}

void VornakStructDefinition::clearFieldTypes() {
    for (DataTypesDetailsStruct* type : mFieldTypes) {
        delete type;
    }
    mFieldTypes.clear();
}

// The checks and the loop test run before any member changes, so a throw from them leaves the old
// definition and its links as they were. The field types are copied and the caller keeps its own.
// subStructs must hold one entry per struct field, in field order.
void VornakStructDefinition::Update(const std::string& name,
                                    const std::vector<std::string>& fieldNames,
                                    const std::vector<DataTypesDetailsStruct*>& fieldTypes,
                                    const std::vector<VornakStructDefinition*>& subStructs) {
    // Field indexes become uint16_t keys in mSubStructs, so more than 65535 fields are refused.
    if (fieldNames.size() != fieldTypes.size() ||
        fieldTypes.size() > std::numeric_limits<uint16_t>::max()) {
        throw KitError("Invalid arguments: mismatch in fields definition");
    }
    std::size_t structFields = 0;
    for (const DataTypesDetailsStruct* type : fieldTypes) {
        if (type == nullptr) {
            throw KitError("Invalid arguments: mismatch in fields definition");
        }
        if (type->primitive == VORNAK_STRUCT) {
            ++structFields;
        }
    }
    if (subStructs.size() != structFields) {
        throw KitError("Invalid arguments: mismatch in sub-structs definition");
    }
    for (const VornakStructDefinition* sub : subStructs) {
        if (sub == nullptr) {
            throw KitError("Invalid arguments: sub-structs definition is incomplete");
        }
    }
    std::map<uint16_t, VornakStructDefinition*> newSubStructs;
    std::size_t next = 0;
    // next moves on struct fields only: for float, struct, struct with sub-structs A and B, the
    // map becomes 1 to A and 2 to B.
    for (std::size_t i = 0; i < fieldTypes.size(); ++i) {
        if (fieldTypes[i]->primitive != VORNAK_STRUCT) {
            continue;
        }
        VornakStructDefinition* sub = subStructs[next++];
        if (checkLoopDependecy(sub)) {
            throw KitError("Found a loop in the dependencies - Struct " + name +
                           " cannot contain struct " + sub->mName);
        }
        newSubStructs[static_cast<uint16_t>(i)] = sub;
    }

    std::vector<DataTypesDetailsStruct*> newTypes;
    newTypes.reserve(fieldTypes.size());
    for (const DataTypesDetailsStruct* type : fieldTypes) {
        newTypes.push_back(new DataTypesDetailsStruct(*type));
    }
    // This definition uses exactly the structs it now contains.
    for (auto& entry : mSubStructs) {
        if (entry.second != nullptr) {
            entry.second->mUsedByStructs.erase(this);
        }
    }
    // The old links had to go first: in the other order, a sub-struct kept by this update would
    // lose its link back.
    for (auto& entry : newSubStructs) {
        entry.second->mUsedByStructs.insert(this);
    }
    clearFieldTypes();
    mFieldTypes = std::move(newTypes);
    mFieldNames = fieldNames;
    mSubStructs = std::move(newSubStructs);
    mName = name;
    // Comes last so that the variables read the new fields. During construction both user sets are
    // still empty and nobody is told.
    signalDefinitionChanged();
}

// True when other, or a struct nested in it at any depth, has the name held in mName. Names are
// compared, not addresses. other must not be null, because its sub-structs are read once IsEqual
// has returned false.
bool VornakStructDefinition::checkLoopDependecy(const VornakStructDefinition* other) const {
    if (IsEqual(other)) {
        return true;
    }
    for (const auto& entry : other->mSubStructs) {
        if (entry.second != nullptr && checkLoopDependecy(entry.second)) {
            return true;
        }
    }
    return false;
}

bool VornakStructDefinition::IsEqual(const VornakStructDefinition* other) const {
    return other != nullptr && mName == other->mName;
}

VornakStructDefinition* VornakStructDefinition::getSubStructDefinition(unsigned index) const {
    // Tested before the cast, since 65537 would wrap to 1 and find another field. Null also comes
    // back for a plain field or a sub-struct that has been deleted.
    if (index > std::numeric_limits<uint16_t>::max()) {
        return nullptr;
    }
    const auto found = mSubStructs.find(static_cast<uint16_t>(index));
    return found == mSubStructs.end() ? nullptr : found->second;
}

// Looks at direct sub-structs only, skips released ones, and is true when there are none.
bool VornakStructDefinition::allSubStructsSaved() const {
    for (const auto& entry : mSubStructs) {
        if (entry.second != nullptr && !entry.second->mSaved) {
            return false;
        }
    }
    return true;
}

void VornakStructDefinition::setUsingOtherStruct(VornakStructDefinition* other) {
    mUsedByStructs.insert(other);
}

// Kinds below 2 go to the buffer set, the others to the uniform set. A variable whose real type
// does not fit its kind is not registered.
void VornakStructDefinition::setVariableUsingMe(VornakBaseVariable* variable, int kind) {
    if (kind < 2) {
        if (auto* buffer = dynamic_cast<VornakBufferVariable*>(variable)) {
            mBufferUsers.insert(buffer);
        }
    } else if (auto* uniform = dynamic_cast<VornakUniformVariable*>(variable)) {
        mUniformUsers.insert(uniform);
    }
}

void VornakStructDefinition::setVariableNotUsingMe(VornakBaseVariable* variable, int kind) {
    if (kind < 2) {
        mBufferUsers.erase(dynamic_cast<VornakBufferVariable*>(variable));
    } else {
        mUniformUsers.erase(dynamic_cast<VornakUniformVariable*>(variable));
    }
}

// Buffers are told first and initialized again at once; the first error text ends the round with a
// KitError, after the definition itself has already changed. Uniforms are only told, and
// rebuilding them is left to their holder.
void VornakStructDefinition::signalDefinitionChanged() {
    // Copies: a variable may leave the set while it is told.
    const std::set<VornakBufferVariable*> buffers = mBufferUsers;
    for (VornakBufferVariable* buffer : buffers) {
        buffer->structDefinitionUpdated();
        std::string error;
        buffer->Initialize(&error, false, 0);
        if (!error.empty()) {
            throw KitError(error);
        }
    }
    const std::set<VornakUniformVariable*> uniforms = mUniformUsers;
    for (VornakUniformVariable* uniform : uniforms) {
        uniform->structDefinitionUpdated();
    }
}

// Buffers block the release even when force is set, while containing structs block it only without
// force. Uniforms never block: they are told, and a struct uniform then drops its pointer and
// leaves mUniformUsers, which is why the loop runs over a copy.
void VornakStructDefinition::Release(bool force) {
    if (!mBufferUsers.empty() || (!mUsedByStructs.empty() && !force)) {
        std::string text = "'" + mName + "' struct definition is being used in:\n";
        for (const VornakStructDefinition* user : mUsedByStructs) {
            text += " - struct '" + user->mName + "'\n";
        }
        for (const VornakBufferVariable* buffer : mBufferUsers) {
            text += " - buffer '" + buffer->Name() + "'\n";
        }
        throw KitError(text + "Can not delete");
    }
    const std::set<VornakUniformVariable*> uniforms = mUniformUsers;
    for (VornakUniformVariable* uniform : uniforms) {
        uniform->structDefinitionUpdated();
    }
    // The object must have come from new, and the caller's pointer is dead after this call. The
    // destructor clears the links in both directions.
    delete this;
}

// A struct P with float x and int n gives "P#float;x$int;n". The last character is always cut: the
// final "$", or the "#" when there are no fields.
std::string VornakStructDefinition::getDefinitionAsString() const {
    std::string text = mName + "#";
    for (std::size_t i = 0; i < mFieldTypes.size(); ++i) {
        text += mFieldTypes[i]->name + ";" + mFieldNames[i] + "$";
    }
    text.pop_back();
    return text;
}

std::string VornakStructDefinition::getDefinitionAsStringExpanded(const std::string& prefix) const {
    std::string text;
    for (std::size_t i = 0; i < mFieldTypes.size(); ++i) {
        // A sub-struct's text is put in place with this struct's name as its prefix, then closed
        // by an extra "#". For A with float x and a B holding int n, the result is
        // "A/float$x#A/B/int$n##".
        if (mFieldTypes[i]->primitive == VORNAK_STRUCT) {
            if (const VornakStructDefinition* sub = getSubStructDefinition(unsigned(i))) {
                text += sub->getDefinitionAsStringExpanded(mName);
            }
            text += "#";
            continue;
        }
        text += prefix + (prefix.empty() ? "" : "/") + mName + "/" + mFieldTypes[i]->name + "$" +
                mFieldNames[i] + "#";
    }
    return text;
}

} // namespace Zavik::OpenCL::Tools
