// ThrownText.h - the text a call throws, for tests of the workbench's calls that throw their
// failures as texts (std::string).
#pragma once

#include "common/KitError.h"

#include <string>

namespace workbenchtest {

// Runs `call` and gives the text of the KitError it throws, or "" when it throws nothing.
template <typename Call> std::string ThrownText(Call call) {
    try {
        call();
    } catch (const KitError& text) {
        return text.text();
    }
    return {};
}

} // namespace workbenchtest
