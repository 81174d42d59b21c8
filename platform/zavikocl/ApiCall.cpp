// ApiCall.cpp - names the OpenCL call in every failure the driver reports.
#include "ApiCall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Driver {

namespace {

bool reportingEnabled() {
    // The variable is looked up once, at the first report, and the answer is kept for the process;
    // any value turns reporting on, even an empty one.
    static const bool enabled = std::getenv("ZAVIKOCL_REPORT_ERRORS") != nullptr;
    return enabled;
}

} // namespace

cl_int ApiCall::fail(cl_int code, const std::string& detail) const {
    if (reportingEnabled()) {
        std::fprintf(stderr, "zavikocl: %s: %s: %d\n", m_name, detail.c_str(), code);
    }
    return code;
}

void ApiCall::warn(const std::string& detail) const {
    if (reportingEnabled()) {
        std::fprintf(stderr, "zavikocl: %s: %s\n", m_name, detail.c_str());
    }
}

cl_int answerInfo(const void* data, size_t bytes, size_t valueSize, void* value,
                  size_t* valueSizeRet) {
    // With a null value, valueSize is not looked at, so a caller can ask for the size alone.
    if (value) {
        if (valueSize < bytes) {
            return CL_INVALID_VALUE;
        }
        // An empty answer may come with null data, which memcpy must not be given even for zero
        // bytes.
        if (bytes > 0) {
            std::memcpy(value, data, bytes);
        }
    }
    if (valueSizeRet) {
        *valueSizeRet = bytes;
    }
    return CL_SUCCESS;
}

} // namespace Zavik::OpenCL::Driver
