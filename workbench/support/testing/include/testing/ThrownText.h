// ThrownText.h - the text a call throws, for tests of the workbench's calls that throw their
// failures as texts (std::string).
#pragma once

#include <string>

namespace workbenchtest {

// Runs `call` and gives the std::string it throws, or "" when it throws nothing.
template <typename Call> std::string ThrownText(Call call) {
    try {
        call();
    } catch (const std::string& text) {
        return text;
    }
    return {};
}

} // namespace workbenchtest
