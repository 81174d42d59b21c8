// DispatcherCalls.h - the Dispatcher's start and calls in a test, which waits for them in its own
// event loop (the Dispatcher itself never waits).
#pragma once

#include "debugpanel/Dispatcher.h"

#include "testing/EventsUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace debugpaneltest {

using Zavik::OpenCL::Tools::Dispatcher;
using Zavik::OpenCL::Tools::ServerClient;

// The end of a start or call, kept where a late end after a failed test still finds it.
struct Outcome {
    bool over = false;
    std::string failure;
};

// Runs the test's loop until `outcome` is over; false (with a failure recorded) when it was not.
inline bool RunUntilOver(const std::shared_ptr<Outcome>& outcome) {
    const bool over = workbenchtest::ProcessEventsUntil([&] { return outcome->over; });
    EXPECT_TRUE(over) << "the Dispatcher told nothing";
    return over;
}

// Starts the server (Dispatcher::init) and runs the test's loop until the start is over; whether
// a server answered.
inline bool StartServer(Dispatcher& dispatcher) {
    auto outcome = std::make_shared<Outcome>();
    dispatcher.init([outcome] { outcome->over = true; });
    return RunUntilOver(outcome) && dispatcher.client().server().serverActive();
}

// One call (Dispatcher::callLater), the test's loop run until it is over; the failure's text, ""
// when it succeeded.
inline std::string CallServer(Dispatcher& dispatcher, Zavik::OpenCL::Tools::FunctionByIndex code,
                              std::vector<std::vector<char>> arguments = {},
                              ServerClient::ResultCheck check = ServerClient::ResultCheck::None) {
    auto outcome = std::make_shared<Outcome>();
    dispatcher.callLater(code, std::move(arguments), check, [outcome](const std::string& why) {
        outcome->failure = why;
        outcome->over = true;
    });
    RunUntilOver(outcome);
    return outcome->failure;
}

// The range (Dispatcher::setRange) sent the same way; the failure's text.
inline std::string SetRange(Dispatcher& dispatcher, const int* global, const int* local) {
    auto outcome = std::make_shared<Outcome>();
    dispatcher.setRange(global, local, [outcome](const std::string& why) {
        outcome->failure = why;
        outcome->over = true;
    });
    RunUntilOver(outcome);
    return outcome->failure;
}

} // namespace debugpaneltest
