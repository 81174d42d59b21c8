// ArgumentBinding.h - one kernel argument as the kernel cache keeps it: the texts the server
// reported for it and the variable bound to it. The argument tables show these records and the
// run sends what they bind.
#pragma once

#include "engine/KernelArgTypes.h"

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class CachedVariable;

// A by-value argument's value text, read once where it is committed (its cell, a saved
// session's entry): the text the engine makes the value from, a struct's fields separated by ","
// like the components, and the components between its commas.
class ArgumentValue {
public:
    ArgumentValue() = default;
    explicit ArgumentValue(std::string text);

    const std::string& text() const { return mText; }
    // The components, empty ones counted too ("1,,2" has three).
    unsigned count() const { return static_cast<unsigned>(mComponents.size()); }
    // No component holds anything: the cell was emptied.
    bool blank() const;
    // A short vector completed: the text with its last non-empty component repeated until there
    // are `width` of them (empty components dropped); the text itself when there are already as
    // many or none.
    std::string filledTo(unsigned width) const;

private:
    std::string mText;
    std::vector<std::string> mComponents;
};

struct ArgumentBinding {
    std::string name;
    // As written in the kernel: what the argument table shows.
    std::string type;
    // The built-in type behind a typedef, else `type`: what values, editors and checks follow.
    std::string bindingType;
    std::string addressQualifier;
    // Kind, element type and width, told once from bindingType and the address qualifier by the
    // kernel cache when it takes the record; every place that needs them asks here.
    ArgumentShape shape;
    std::string accessQualifier;
    // Null while nothing is bound. A by-value holder belongs to the kernel cache; any other
    // belongs to the variable store.
    CachedVariable* variable = nullptr;
    // By value: the value the held value was made from (empty otherwise), so that a cell whose
    // text has not changed since is not made again, and the run checks its component count.
    ArgumentValue value;

    ArgumentKind kind() const { return shape.kind; }
};

// A failure of the value of argument `argument` (a cell's text, a buffer's values file): the
// failure's own text says what is wrong (and, for a file, where), this says whose value it is.
inline std::string ValueFailure(const std::string& argument, const std::string& failure) {
    return "Argument " + argument + ": " + failure;
}

} // namespace Zavik::OpenCL::Tools
