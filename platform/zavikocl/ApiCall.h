// ApiCall.h - names the OpenCL call in every failure the driver reports.
#pragma once

#include <CL/cl.h>

#include <string>

namespace Zavik::OpenCL::Driver {

// One per entry point: every failure goes through fail(), which returns the code so that the
// entry point can `return call.fail(...)`. Failures are printed to standard error only when the
// variable ZAVIKOCL_REPORT_ERRORS is set; the application otherwise sees the code alone.
class ApiCall {
public:
    explicit ApiCall(const char* name) : m_name(name) {}

    cl_int fail(cl_int code, const std::string& detail) const;

    // For entry points that return an object: stores the code and gives null.
    template <class Handle>
    Handle failNull(cl_int* errcodeRet, cl_int code, const std::string& detail) const {
        const cl_int reported = fail(code, detail);
        if (errcodeRet) {
            *errcodeRet = reported;
        }
        return nullptr;
    }

    // Reports a problem that does not change the call's result.
    void warn(const std::string& detail) const;

private:
    const char* m_name;
};

// Answers an info query with `bytes` bytes at `data`, by the usual rules: the size is always
// reported, the value only when asked for and when the caller's buffer is large enough.
cl_int answerInfo(const void* data, size_t bytes, size_t valueSize, void* value,
                  size_t* valueSizeRet);

inline cl_int answerText(const std::string& text, size_t valueSize, void* value,
                         size_t* valueSizeRet) {
    return answerInfo(text.c_str(), text.size() + 1, valueSize, value, valueSizeRet);
}

} // namespace Zavik::OpenCL::Driver
