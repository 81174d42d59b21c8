// CallUntilOver.h - a call of a panel's connection in a test, which waits for the call's end in its
// own event loop (the connection itself never waits).
#pragma once

#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"

#include "testing/EventsUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace AnalysisTesting {

// One call (ServerClient::callLater) of `code` on `messenger`, the test's loop run until it is
// over: the failure's text, "" when it succeeded. A call that tells nothing fails the test.
inline std::string CallUntilOver(Zavik::OpenCL::Tools::ServerClient& client,
                                 Zavik::OpenCL::Tools::Messenger& messenger,
                                 Zavik::OpenCL::Tools::FunctionByIndex code,
                                 std::vector<std::vector<char>> arguments = {},
                                 Zavik::OpenCL::Tools::ServerClient::ResultCheck check =
                                     Zavik::OpenCL::Tools::ServerClient::ResultCheck::None) {
    struct Outcome {
        bool over = false;
        std::string failure;
    };
    // Kept where a late end after a failed test still finds it.
    auto outcome = std::make_shared<Outcome>();
    client.callLater(messenger, code, std::move(arguments), check,
                     [outcome](const std::string& failure) {
                         outcome->failure = failure;
                         outcome->over = true;
                     });
    const bool over = workbenchtest::ProcessEventsUntil([&] { return outcome->over; });
    EXPECT_TRUE(over) << "the call told nothing";
    return over ? outcome->failure : std::string("(the call told nothing)");
}

} // namespace AnalysisTesting
