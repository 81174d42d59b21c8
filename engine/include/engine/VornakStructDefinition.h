// VornakStructDefinition.h - a user struct type: a name and an ordered list of typed fields.
//
// A definition keeps track of what uses it: the definitions that contain it as a field type and
// the struct buffers and struct uniforms built on it. It tells those variables when its fields
// change, refuses to be released while it is used, and refuses a field list that would make a
// struct contain itself.
#pragma once

#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakBaseVariable;
class VornakBufferVariable;
class VornakUniformVariable;

// One field type: an OpenCL type name such as "float4" with its basic type and vector width, or a
// user struct's name with the struct basic type and width 1.
struct DataTypesDetailsStruct {
    std::string name;
    EVornakPrimitives primitive = VORNAK_STRUCT;
    int width = 1;
};

class VornakStructDefinition {
public:
    // Starts empty and applies Update; a text that Update throws leaves no object. The type
    // records are copied, so the caller keeps (and frees) its own. `subStructs` holds the
    // definition of every struct-typed field, in field order.
    VornakStructDefinition(const std::string& name, const std::vector<std::string>& fieldNames,
                           const std::vector<DataTypesDetailsStruct*>& fieldTypes,
                           const std::vector<VornakStructDefinition*>& subStructs);
    VornakStructDefinition(const VornakStructDefinition&) = delete;
    VornakStructDefinition& operator=(const VornakStructDefinition&) = delete;

    // Replaces name and fields, then tells the variables built on this definition.
    void Update(const std::string& name, const std::vector<std::string>& fieldNames,
                const std::vector<DataTypesDetailsStruct*>& fieldTypes,
                const std::vector<VornakStructDefinition*>& subStructs);
    // True when `other`, or a struct it contains at any depth, has this definition's name.
    bool checkLoopDependecy(const VornakStructDefinition* other) const;
    // Definitions are compared by name only.
    bool IsEqual(const VornakStructDefinition* other) const;
    // The sub-struct of a struct-typed field; null for any other index, and after the sub-struct
    // was released by force.
    VornakStructDefinition* getSubStructDefinition(unsigned index) const;
    bool allSubStructsSaved() const;
    void setUsingOtherStruct(VornakStructDefinition* other);
    // Kind below 2 (buffer, struct buffer): `variable` is a buffer user, else a uniform user.
    void setVariableUsingMe(VornakBaseVariable* variable, int kind);
    void setVariableNotUsingMe(VornakBaseVariable* variable, int kind);
    // Rebuilds the struct buffers for the current fields and marks the struct uniforms changed.
    void signalDefinitionChanged();
    // Destroys the definition, or throws the list of its users. With force, containing
    // definitions do not hold it back (buffers still do). The pointer is invalid afterwards.
    void Release(bool force);

    // "P#float;x$int4;v": the stored form of the definition.
    std::string getDefinitionAsString() const;
    // "P/float$x#P/Q/int$a##": one entry per plain field at any depth.
    std::string getDefinitionAsStringExpanded(const std::string& prefix) const;

    const std::string& Name() const { return mName; }
    const std::vector<std::string>& FieldNames() const { return mFieldNames; }
    // The definition's own copies of the field type records.
    const std::vector<DataTypesDetailsStruct*>& FieldTypes() const { return mFieldTypes; }
    unsigned SubStructCount() const { return static_cast<unsigned>(mSubStructs.size()); }
    // The workbench's bookkeeping while it writes its struct list.
    void SetSaved(bool saved) { mSaved = saved; }

private:
    // Only Release destroys a definition.
    ~VornakStructDefinition();
    void clearFieldTypes();

    std::string mName;
    std::vector<std::string> mFieldNames;
    std::vector<DataTypesDetailsStruct*> mFieldTypes;
    std::map<uint16_t, VornakStructDefinition*> mSubStructs;
    std::set<VornakStructDefinition*> mUsedByStructs;
    std::set<VornakBufferVariable*> mBufferUsers;
    std::set<VornakUniformVariable*> mUniformUsers;
    bool mSaved = false;
};

} // namespace Zavik::OpenCL::Tools
