// VornakStructUniformVariable.cpp - one user struct by value as field uniforms, laid out for
// OpenCL.
#include "engine/VornakStructUniformVariable.h"

#include "RecordFields.h"
#include "engine/VornakStructDefinition.h"

#include "common/KitError.h"
#include "common/Stringify.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace Zavik::OpenCL::Tools {

// Holds one struct value as a list of field uniforms, plain ones or further struct uniforms, and
// packs them into one byte image for the kernel. The fields are built from a definition or read
// back from a serialized record, and this object owns them. Values are set and read through the
// fields; combineData copies their leaves into mCombinedData, and SetKernelArg repeats that before
// passing the bytes on. A variable built from a definition is registered with it, so that it can
// let go when the definition changes or is released.
VornakStructUniformVariable::VornakStructUniformVariable(const std::string& name,
                                                         const std::string& memSpace,
                                                         const std::string& access,
                                                         VornakStructDefinition* definition)
    : VornakUniformVariable(name, memSpace, access, VORNAK_STRUCT, 1,
                            definition != nullptr ? definition->Name() : std::string()) {
    if (definition == nullptr) {
        throw KitError("Failed to create sub uniforms - invalid struct definition");
    }
    mpStructDefinition = definition;
    createUniformsByStructDef(definition);
}

VornakStructUniformVariable::VornakStructUniformVariable(const char* bytes, std::size_t size)
    : VornakUniformVariable(VORNAK_VAR_STRUCT_UNIFORM, bytes, size) {
    // A nested struct record comes back through this same constructor, so the guard is held for
    // the whole recursion.
    const NestingGuard nesting;
    if (mBasicType != VORNAK_STRUCT || mElemSize != 1) {
        throw KitError("Serialized struct uniform " + mName + " does not have the struct type");
    }
    try {
        // The base constructor has already read the basic type and element size, so the cursor
        // stands at the field records that serializeVariable wrote after them.
        readRecords([this](const char* field, uint32_t fieldSize, unsigned kind) {
            if (kind == VORNAK_VAR_UNIFORM) {
                mFields.push_back(new VornakUniformVariable(field, fieldSize));
            } else if (kind == VORNAK_VAR_STRUCT_UNIFORM) {
                mFields.push_back(new VornakStructUniformVariable(field, fieldSize));
            } else {
                throw KitError("Serialized struct uniform " + mName +
                               " holds a field that is not a uniform");
            }
        });
        finishReading();
        RefuseEmptyElements(OCLElemSize(), "struct uniform " + mName);
        combineData();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the fields read
        // so far are freed here.
        DeleteFields(mFields);
        throw;
    }
}

VornakStructUniformVariable::~VornakStructUniformVariable() {
    DeleteFields(mFields);
    // Null once the definition has changed or been released. Otherwise the definition must forget
    // this variable now, or its next signal would reach a destroyed object.
    if (mpStructDefinition != nullptr) {
        mpStructDefinition->setVariableNotUsingMe(this, VORNAK_VAR_STRUCT_UNIFORM);
    }
}

void VornakStructUniformVariable::createUniformsByStructDef(VornakStructDefinition* definition) {
    if (definition == nullptr) {
        throw KitError("Failed to create sub uniforms - invalid struct definition");
    }
    // Nested struct fields repeat this step with their own definition, so each level registers
    // with the struct it was built from.
    makeFields(*definition,
               [this](const std::string& fieldName, const DataTypesDetailsStruct& type,
                      VornakStructDefinition* subStruct) -> VornakUniformVariable* {
                   if (type.primitive == VORNAK_STRUCT) {
                       return new VornakStructUniformVariable(fieldName, mMemSpace, mAccess,
                                                              subStruct);
                   }
                   return new VornakUniformVariable(fieldName, mMemSpace, mAccess, type.primitive,
                                                    static_cast<unsigned>(type.width), type.name);
               });
    // A placement belongs to the leaves it was checked against, so it is dropped when new fields
    // are made.
    mPlacement.reset();
    // Registered last: if makeFields throws, the definition holds no pointer to an unfinished
    // object.
    definition->setVariableUsingMe(this, VORNAK_VAR_STRUCT_UNIFORM);
}

// Null returns to the default layout. A given placement is checked against the current leaves
// before it replaces the old one, since combineData uses its offsets one for one with them, and it
// is copied, so the caller may drop its own.
void VornakStructUniformVariable::UseFieldPlacement(const FieldPlacement* placement) {
    if (placement != nullptr) {
        CheckPlacement(*placement, Leaves(), "struct value " + mName);
        mPlacement = std::make_unique<FieldPlacement>(*placement);
    } else {
        mPlacement.reset();
    }
    combineData();
}

void VornakStructUniformVariable::combineData() {
    const std::vector<LeafField<VornakUniformVariable>> leaves = leafFields();
    const FieldPlacement places = placement(leaves);
    // Padding bytes are zero.
    mCombinedData.assign(ElementSizeOf(places.size, mName), 0);
    // With a 1-byte leaf at offset 0, a 4-byte leaf at 4 and a size of 8, bytes 1 to 3 stay zero.
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        std::memcpy(mCombinedData.data() + places.offsets[k], leaves[k].field->itemAt(0),
                    leaves[k].leaf.bytes);
    }
}

void VornakStructUniformVariable::calcStructSubIndex(unsigned component, unsigned* sub,
                                                     unsigned* field) const {
    if (FindStructComponent(mFields, component, sub, field)) {
        return;
    }
    throw KitError("Component " + stringify(component) + " is out of range in struct uniform (" +
                   mName + ")");
}

// There is one element, so the index is ignored. The bytes are those of the last combineData; the
// pointer may not outlive the next one.
const void* VornakStructUniformVariable::itemAt(unsigned) const {
    return mCombinedData.data();
}

void* VornakStructUniformVariable::itemAt(unsigned) {
    return mCombinedData.data();
}

// skip counts basic values, not fields. Starting at 0 with fields of 3 and 2 values, the first
// reads from 0 and the second from 3. Only the fields change here; the byte image follows at the
// next combineData.
void VornakStructUniformVariable::Initialize(const std::vector<std::string>& components,
                                             unsigned skip) {
    for (VornakUniformVariable* field : mFields) {
        field->Initialize(components, skip);
        skip += field->TotalBasicTypeElems();
    }
}

const void* VornakStructUniformVariable::at(unsigned component) {
    unsigned sub = 0;
    unsigned field = 0;
    calcStructSubIndex(component, &sub, &field);
    return mFields[field]->at(sub);
}

// Fields are joined by "|" and the components inside a plain field by ",", so a field of 1 and 2
// followed by a field of 3 gives "1,2|3".
std::string VornakStructUniformVariable::asString() {
    std::string text;
    for (VornakUniformVariable* field : mFields) {
        text += field->asString() + "|";
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string VornakStructUniformVariable::asString(unsigned component) {
    unsigned sub = 0;
    unsigned field = 0;
    calcStructSubIndex(component, &sub, &field);
    return mFields[field]->asString(sub);
}

cl_int VornakStructUniformVariable::SetKernelArg(cl_kernel& kernel, unsigned index) {
    // Laid out from the fields as they are now, so that the size passed is the size held.
    combineData();
    // OpenCL copies the bytes during the call, so mCombinedData may change afterwards. The size
    // must match the kernel's own struct, or the call returns an error code, which goes to the
    // caller unchanged.
    return clSetKernelArg(kernel, index, mCombinedData.size(), mCombinedData.data());
}

unsigned VornakStructUniformVariable::OCLElemSize() const {
    return elementSize();
}

// The element size of a struct uniform is 1, so the count has to come from the fields. An
// enclosing struct's Initialize relies on it to move skip past this one.
unsigned VornakStructUniformVariable::TotalBasicTypeElems() const {
    return fieldElements();
}

// Unregistering needs the pointer, so it is cleared last. The fields and their values stay as they
// are; the flag tells the holder that they follow an older definition.
void VornakStructUniformVariable::structDefinitionUpdated() {
    mStructDefChanged = true;
    // Leaving the definition's users now means it can never tell a destroyed variable.
    if (mpStructDefinition != nullptr) {
        mpStructDefinition->setVariableNotUsingMe(this, VORNAK_VAR_STRUCT_UNIFORM);
    }
    mpStructDefinition = nullptr;
}

// Reading clears the flag, so a second call returns false until the next change. Only one caller
// can act on each change.
bool VornakStructUniformVariable::isStructDefChanged() {
    const bool changed = mStructDefChanged;
    mStructDefChanged = false;
    return changed;
}

// A field can change without marking this object, so the fields are asked as well.
bool VornakStructUniformVariable::NeedToSerialize() const {
    return mNeedToSerialize || AnyFieldNeedsSerialize(mFields);
}

// The order is fixed by the reading constructor: basic type and element size, then the field
// count, then one nested record per field.
void VornakStructUniformVariable::serializeVariable() {
    rebuildSerialized([this] {
        writeUniformFields();
        writeU32(static_cast<uint32_t>(mFields.size()));
        for (VornakUniformVariable* field : mFields) {
            writeNested(*field);
        }
    });
}

void VornakStructUniformVariable::print() const {
    VornakUniformVariable::print();
    if (mpStructDefinition != nullptr) {
        std::cout << "mpStructDefinition: " << mpStructDefinition->getDefinitionAsString()
                  << std::endl;
    }
}

} // namespace Zavik::OpenCL::Tools
