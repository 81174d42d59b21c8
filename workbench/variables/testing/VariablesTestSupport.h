// VariablesTestSupport.h - what the variable tests share: holders of each variable kind, user
// struct definitions built from type texts, the text a call throws, and the workbench tests'
// driver for modal windows.
#pragma once

#include "variables/CachedVariable.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructDefinition.h"

#include "common/KitError.h"
#include "testing/ModalDriver.h"
#include "testing/QtTestApplication.h"

#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace variablestest {

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;
using workbenchtest::SeenBox;

// A listed buffer of `count` elements of `type` ("float4", or a user struct's name).
inline CachedVariable* Buffer(const std::string& name, const std::string& type,
                              unsigned count = 4) {
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type, primitive, width);
    return new CachedVariable(new VornakBufferVariable(name, "__global", "WRITE_ONLY", primitive,
                                                       width, type, count, "", false, true,
                                                       ARG_INPUT, "CL_MEM_USE_HOST_PTR", true));
}

// Hands variables to a store's list through the store: `Into(store, category) << a << b`.
struct Into {
    Into(VariableStore& into, const QString& named) : store(into), category(named) {}
    VariableStore& store;
    QString category;
    Into& operator<<(CachedVariable* variable) {
        store.add(category, variable);
        return *this;
    }
};

inline CachedVariable* Image(const std::string& name) {
    return new CachedVariable(new VornakImageVariable(name, "__global", "__read_only",
                                                      "CL_UNORM_INT8", "CL_BGRA", 2, 2, ARG_INPUT,
                                                      "CL_MEM_READ_ONLY", false));
}

inline CachedVariable* Sampler(const std::string& name) {
    return new CachedVariable(
        new VornakSamplerVariable(name, false, "CL_ADDRESS_CLAMP", "CL_FILTER_NEAREST"));
}

using Field = std::pair<std::string, std::string>; // type text, field name

// The field names and type records of `fields`, as a definition takes them (it copies the records).
struct FieldRows {
    explicit FieldRows(const std::vector<Field>& fields) {
        for (const Field& field : fields) {
            EVornakPrimitives primitive = VORNAK_STRUCT;
            unsigned width = 1;
            VornakTypedVariable::BreakTypeToParts(field.first, primitive, width);
            rows.push_back({field.first, primitive, static_cast<int>(width)});
            names.push_back(field.second);
        }
        for (auto& row : rows) {
            types.push_back(&row);
        }
    }
    FieldRows(const FieldRows&) = delete;
    FieldRows& operator=(const FieldRows&) = delete;

    std::vector<DataTypesDetailsStruct> rows;
    std::vector<std::string> names;
    std::vector<DataTypesDetailsStruct*> types;
};

// A definition of `name` with the fields; struct-typed fields take their definitions from
// `subs` in field order. Free it with Release(true).
inline VornakStructDefinition* Define(const std::string& name, const std::vector<Field>& fields,
                                      const std::vector<VornakStructDefinition*>& subs = {}) {
    const FieldRows rows(fields);
    return new VornakStructDefinition(name, rows.names, rows.types, subs);
}

// The std::string `action` throws, or "<nothing thrown>".
inline std::string ThrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

} // namespace variablestest
