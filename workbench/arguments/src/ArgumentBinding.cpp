// ArgumentBinding.cpp - a by-value argument's value text, read once.
#include "arguments/ArgumentBinding.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Zavik::OpenCL::Tools {

ArgumentValue::ArgumentValue(std::string text) : mText(std::move(text)) {
    size_t start = 0;
    for (size_t comma = mText.find(','); comma != std::string::npos;
         comma = mText.find(',', start)) {
        mComponents.push_back(mText.substr(start, comma - start));
        start = comma + 1;
    }
    mComponents.push_back(mText.substr(start));
}

bool ArgumentValue::blank() const {
    return std::all_of(mComponents.begin(), mComponents.end(),
                       [](const std::string& component) { return component.empty(); });
}

std::string ArgumentValue::filledTo(unsigned width) const {
    std::vector<std::string> filled;
    std::copy_if(mComponents.begin(), mComponents.end(), std::back_inserter(filled),
                 [](const std::string& component) { return !component.empty(); });
    if (filled.empty() || filled.size() >= width) {
        return mText;
    }
    const std::string last = filled.back();
    filled.resize(width, last);
    std::string text = filled.front();
    for (size_t i = 1; i < filled.size(); ++i) {
        text += "," + filled[i];
    }
    return text;
}

} // namespace Zavik::OpenCL::Tools
