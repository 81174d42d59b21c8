// Callbacks.cpp - callbacks the runtime may run on a thread of its own: the application's C
// library is readied on that thread before the application's function runs.
#include "Driver.h"

namespace Zavik::OpenCL::Driver {

namespace {

// A callback that runs once: the record is the runtime's user data and is deleted after the call
// (or when the runtime refuses the callback).
template <class... Args> struct OneShot {
    using Function = void(CL_CALLBACK*)(Args..., void*);
    Function function;
    void* userData;

    static void CL_CALLBACK run(Args... args, void* record) {
        const OneShot callback = *static_cast<OneShot*>(record);
        delete static_cast<OneShot*>(record);
        Driver::get()->enterApplication();
        callback.function(args..., callback.userData);
    }

    // Registers the callback through `registration(trampoline, record)`; without a function the
    // runtime answers the call itself.
    template <class Registration>
    static cl_int registerWith(Function function, void* userData, Registration registration) {
        if (!function) {
            return registration(function, userData);
        }
        auto* record = new OneShot{function, userData};
        const cl_int status = registration(&run, record);
        if (status != CL_SUCCESS) {
            delete record;
        }
        return status;
    }
};

cl_int CL_API_CALL setEventCallback(cl_event event, cl_int type,
                                    void(CL_CALLBACK* function)(cl_event, cl_int, void*),
                                    void* userData) {
    return OneShot<cl_event, cl_int>::registerWith(function, userData, [&](auto run, void* data) {
        return Driver::get()->runtime().clSetEventCallback(event, type, run, data);
    });
}

cl_int CL_API_CALL setMemObjectDestructorCallback(cl_mem memory,
                                                  void(CL_CALLBACK* function)(cl_mem, void*),
                                                  void* userData) {
    return OneShot<cl_mem>::registerWith(function, userData, [&](auto run, void* data) {
        return Driver::get()->runtime().clSetMemObjectDestructorCallback(memory, run, data);
    });
}

} // namespace

void fillCallbackEntries(cl_icd_dispatch& table) {
    table.clSetEventCallback = &setEventCallback;
    table.clSetMemObjectDestructorCallback = &setMemObjectDestructorCallback;
}

} // namespace Zavik::OpenCL::Driver
