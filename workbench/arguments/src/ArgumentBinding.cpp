// ArgumentBinding.cpp - a by-value argument's value text, read once, and the value bound to it.
#include "arguments/ArgumentBinding.h"

#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Zavik::OpenCL::Tools {

// The split reads mText because the parameter has been moved from by then, so mText has to be
// declared before mComponents.
ArgumentValue::ArgumentValue(std::string text)
    : mText(std::move(text)), mComponents(VornakTypedVariable::SplitValueList(mText)) {}

ArgumentValue::ArgumentValue(std::string text, std::vector<std::string> components)
    : mText(std::move(text)), mComponents(std::move(components)) {}

// An empty component list counts as blank too, since all_of holds for an empty range.
bool ArgumentValue::blank() const {
    return std::all_of(mComponents.begin(), mComponents.end(),
                       [](const std::string& component) { return component.empty(); });
}

// Empty components are dropped and the last remaining one is repeated: "1,2" at width 4 becomes
// "1,2,2,2".
ArgumentValue ArgumentValue::filledTo(unsigned width) const {
    std::vector<std::string> filled;
    std::copy_if(mComponents.begin(), mComponents.end(), std::back_inserter(filled),
                 [](const std::string& component) { return !component.empty(); });
    // With nothing to repeat the value stays as typed. One with too many components is not cut
    // either; sendValue refuses it for a plain type.
    if (filled.empty() || filled.size() >= width) {
        return *this;
    }
    const std::string last = filled.back();
    filled.resize(width, last);
    std::string text = filled.front();
    for (size_t i = 1; i < filled.size(); ++i) {
        text += "," + filled[i];
    }
    return ArgumentValue(std::move(text), std::move(filled));
}

BoundValue::BoundValue(ArgumentValue given, std::unique_ptr<VornakUniformVariable> made)
    : mGiven(std::move(given)), mVariable(std::move(made)) {}

BoundValue::~BoundValue() = default;

std::string BoundValue::shownText() const {
    const auto* value = dynamic_cast<const VornakStructUniformVariable*>(mVariable.get());
    if (value == nullptr) {
        return mGiven.text();
    }
    // The components the fields took, in field order: a field takes as many as it has.
    std::string text;
    // The iterator runs on across the leaves: components 1, 2, 3 over leaves of width 2 and 1 give
    // "1,2|3". Empty components are passed over without using up a leaf's width.
    auto component = mGiven.components().begin();
    const auto end = mGiven.components().end();
    for (const ValueLeaf& leaf : value->Leaves()) {
        std::string field;
        for (unsigned taken = 0; taken < leaf.width && component != end; ++component) {
            if (!component->empty()) {
                field += (taken++ == 0 ? "" : ",") + *component;
            }
        }
        text += field + "|";
    }
    // A struct without leaves leaves the text empty, and pop_back on an empty string is undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

} // namespace Zavik::OpenCL::Tools
