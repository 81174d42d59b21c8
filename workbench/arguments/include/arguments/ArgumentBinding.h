// ArgumentBinding.h - one kernel argument as the kernel cache keeps it: the texts the server
// reported for it and what is bound to it. The argument tables show these records and the run
// sends what they bind.
#pragma once

#include "engine/ArgumentShape.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class VornakUniformVariable;

// A by-value argument's value text, read once where it is committed (its cell, a saved
// session's entry): the text the engine makes the value from, a struct's fields separated by ","
// like the components, and the components between its commas.
class ArgumentValue {
public:
    ArgumentValue() = default;
    explicit ArgumentValue(std::string text);

    const std::string& text() const { return mText; }
    // The components, empty ones counted too ("1,,2" has three).
    const std::vector<std::string>& components() const { return mComponents; }
    unsigned count() const { return static_cast<unsigned>(mComponents.size()); }
    // No component holds anything: the cell was emptied.
    bool blank() const;
    // A short vector completed: the value with its last non-empty component repeated until there
    // are `width` of them (empty components dropped); the value itself when there are already as
    // many or none.
    ArgumentValue filledTo(unsigned width) const;

private:
    ArgumentValue(std::string text, std::vector<std::string> components);

    std::string mText;
    std::vector<std::string> mComponents;
};

// The value a by-value argument is bound to: the value the user gave and the engine value made
// from it for the argument's type (a struct's, for its definition), which a run sends. The record
// holding it owns it, shared with the record's copies (a run's).
class BoundValue {
public:
    BoundValue(ArgumentValue given, std::unique_ptr<VornakUniformVariable> made);
    ~BoundValue();
    BoundValue(const BoundValue&) = delete;
    BoundValue& operator=(const BoundValue&) = delete;

    const ArgumentValue& given() const { return mGiven; }
    VornakUniformVariable& variable() const { return *mVariable; }
    // The text the cell and a saved session show: the text given, a struct's components grouped
    // by its plain fields with "|" between the fields, as its cell is typed.
    std::string shownText() const;

private:
    ArgumentValue mGiven;
    std::unique_ptr<VornakUniformVariable> mVariable;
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
    // A buffer, image or sampler of the variable store (which owns it); null while none is bound.
    CachedVariable* variable = nullptr;
    // By value: the bound value; null while none is.
    std::shared_ptr<BoundValue> value;

    ArgumentKind kind() const { return shape.kind; }
};

// A failure of the value of argument `argument` (a cell's text, a buffer's values file): the
// failure's own text says what is wrong (and, for a file, where), this says whose value it is.
inline std::string ValueFailure(const std::string& argument, const std::string& failure) {
    return "Argument " + argument + ": " + failure;
}

} // namespace Zavik::OpenCL::Tools
