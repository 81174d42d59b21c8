#include "debugger/DebuggerRecords.h"

namespace Zavik {
namespace OpenCL {
namespace Tools {

namespace {
// The outcome of the latest split. The server runs one split at a time.
int g_lastErrorCode = 0;
std::string g_lastErrorText;
} // namespace

const char* addressSpaceName(uint64_t addressSpace) {
    switch (addressSpace) {
    case ADDRESS_SPACE_PRIVATE:
        return "private";
    case ADDRESS_SPACE_GLOBAL:
        return "global";
    case ADDRESS_SPACE_CONSTANT:
        return "constant";
    case ADDRESS_SPACE_LOCAL:
        return "local";
    default:
        return "";
    }
}

int KfcGetLastError() {
    return g_lastErrorCode;
}

int KfcGetLastError(std::string& text) {
    text = g_lastErrorText;
    return g_lastErrorCode;
}

void KfcSetLastError(int code, const std::string& text) {
    g_lastErrorCode = code;
    g_lastErrorText = text;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
