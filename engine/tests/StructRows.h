// StructRows.h - struct definitions made from (type text, field name) lists, as the workbench
// passes its type rows.
#pragma once

#include "engine/VornakStructDefinition.h"

#include <string>
#include <utility>
#include <vector>

namespace engine_test {

using Field = std::pair<std::string, std::string>; // type text, field name

inline Zavik::OpenCL::Tools::DataTypesDetailsStruct TypeRow(const std::string& type) {
    using namespace Zavik::OpenCL::Tools;
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type, primitive, width);
    return {type, primitive, static_cast<int>(width)};
}

// Type rows as the workbench passes them: rows it frees itself afterwards.
struct Rows {
    explicit Rows(const std::vector<Field>& fields) {
        for (const Field& f : fields) {
            rows.push_back(TypeRow(f.first));
            names.push_back(f.second);
        }
        for (auto& row : rows) {
            pointers.push_back(&row);
        }
    }
    std::vector<Zavik::OpenCL::Tools::DataTypesDetailsStruct> rows;
    std::vector<std::string> names;
    std::vector<Zavik::OpenCL::Tools::DataTypesDetailsStruct*> pointers;
};

inline Zavik::OpenCL::Tools::VornakStructDefinition*
Define(const std::string& name, const std::vector<Field>& fields,
       const std::vector<Zavik::OpenCL::Tools::VornakStructDefinition*>& subs = {}) {
    const Rows rows(fields);
    return new Zavik::OpenCL::Tools::VornakStructDefinition(name, rows.names, rows.pointers, subs);
}

} // namespace engine_test
