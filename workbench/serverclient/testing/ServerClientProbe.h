// ServerClientProbe.h - what the tests look at of a client core beyond what the panels call: the
// buffers of the latest exchange, the frames built into the message buffer, the acknowledgement
// check, the texts of a call's failures and the free port of the range.
#pragma once

#include "serverclient/ServerClient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

struct ServerClientProbe {
    static const std::vector<char>& message(const ServerClient& client) { return client.mMessage; }
    static const std::vector<char>& acknowledgement(const ServerClient& client) {
        return client.mAck;
    }

    static void buildFuncMsg(ServerClient& client, FunctionByIndex code) {
        client.buildFuncMsg(code);
    }
    // The message of argument `index` of `function`: `size` bytes at `data`, copied.
    static void buildArgumentMsg(ServerClient& client, int32_t function, char index,
                                 const void* data, std::size_t size) {
        client.buildArgumentMsg(
            function, index, ServerClient::Argument(static_cast<const char*>(data), size), false);
    }

    static void CreateExpectedAck(std::vector<char>& expected, FunctionByIndex code, char index) {
        ServerClient::CreateExpectedAck(expected, code, index);
    }
    static bool validateAck(const std::vector<char>& received, const std::vector<char>& expected) {
        return ServerClient::validateAck(received, expected);
    }
    static std::string FunctionText(FunctionByIndex code) {
        return ServerClient::FunctionText(code);
    }

    static unsigned int generateFreePortNumber(ServerClient& client) {
        return client.server().generateFreePortNumber();
    }
};

} // namespace Zavik::OpenCL::Tools
