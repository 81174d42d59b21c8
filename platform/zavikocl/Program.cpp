// Program.cpp - programs: binaries the driver accepts, build options of its own, code dumps and
// build logs in the kit's form.
#include "ApiCall.h"
#include "BuildLog.h"
#include "BuildOptions.h"
#include "CodeDumps.h"
#include "Driver.h"
#include "ProgramBinary.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace Zavik::OpenCL::Driver {

namespace {

using BuildNotifyFn = void(CL_CALLBACK*)(cl_program, void*);

// Statuses after which the runtime has run the build and a callback is due.
bool buildRan(cl_int status) {
    return status == CL_SUCCESS || status == CL_BUILD_PROGRAM_FAILURE ||
           status == CL_COMPILE_PROGRAM_FAILURE || status == CL_LINK_PROGRAM_FAILURE;
}

// A stale dump from an earlier run must never pass for the result of this one.
void removeOldDumps(const BuildRequest& request) {
    for (const std::string* path : {&request.llvmDumpPath, &request.asmDumpPath}) {
        if (!path->empty()) {
            std::remove(path->c_str());
        }
    }
}

// The module the runtime built for the program's first device, read from the file the runtime
// keeps it in. Empty when the runtime names no such file or it holds no module.
std::vector<unsigned char> keptModule(cl_program program) {
    const std::string path = Driver::get()->builtModulePath(program);
    if (path.empty()) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (!isLlvmBitcode(bytes.data(), bytes.size())) {
        return {};
    }
    return bytes;
}

// The program's binary for its first device; false (with a warning) when it cannot be had. The
// runtime compiles a work-group function for every kernel before it answers.
bool firstBinary(const ApiCall& call, cl_program program, std::vector<unsigned char>& binary) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    cl_uint devices = 0;
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof devices, &devices,
                                 nullptr) != CL_SUCCESS ||
        devices == 0) {
        call.warn("no device to take the built code from");
        return false;
    }
    std::vector<size_t> sizes(devices);
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(size_t),
                                 sizes.data(), nullptr) != CL_SUCCESS) {
        call.warn("the built code's size is unknown");
        return false;
    }
    std::vector<std::vector<unsigned char>> binaries(devices);
    std::vector<unsigned char*> pointers(devices);
    for (cl_uint i = 0; i < devices; ++i) {
        binaries[i].resize(sizes[i]);
        pointers[i] = binaries[i].empty() ? nullptr : binaries[i].data();
    }
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_BINARIES, pointers.size() * sizeof(void*),
                                 pointers.data(), nullptr) != CL_SUCCESS) {
        call.warn("the built code cannot be read");
        return false;
    }
    binary = std::move(binaries[0]);
    return true;
}

// Writes the dumps asked for from the module the runtime built. A dump that cannot be made
// leaves its file absent; the build itself has succeeded and keeps its result. The module is
// taken from where the runtime keeps it; only when that fails is it taken out of the program's
// binary, which costs a compilation of every kernel.
void writeDumps(const ApiCall& call, cl_program program, const BuildRequest& request) {
    if (request.llvmDumpPath.empty() && request.asmDumpPath.empty()) {
        return;
    }
    ProgramBinaryView module;
    std::vector<unsigned char> bytes = keptModule(program);
    if (!bytes.empty()) {
        module.kind = BinaryKind::Bitcode;
        module.data = bytes.data();
        module.size = bytes.size();
    } else if (firstBinary(call, program, bytes)) {
        module = moduleOfCompiledBinary(bytes.data(), bytes.size());
    } else {
        return;
    }
    if (module.kind != BinaryKind::Bitcode) {
        call.warn("the built code holds no LLVM module");
        return;
    }
    Driver* driver = Driver::get();
    const std::string failure =
        writeCodeDumps(driver->llvm(), module.data, module.size,
                       {request.llvmDumpPath, request.asmDumpPath}, driver->cpu().cpuName);
    if (!failure.empty()) {
        call.warn("code dump: " + failure);
    }
}

cl_program CL_API_CALL createProgramWithSource(cl_context context, cl_uint count,
                                               const char** strings, const size_t* lengths,
                                               cl_int* errcodeRet) {
    ApiCall call("clCreateProgramWithSource");
    if (!isLive(context)) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_CONTEXT, "context");
    }
    Driver* driver = Driver::get();
    cl_program program =
        driver->runtime().clCreateProgramWithSource(context, count, strings, lengths, errcodeRet);
    driver->adopt(program);
    return program;
}

cl_program CL_API_CALL createProgramWithBinary(cl_context context, cl_uint numDevices,
                                               const cl_device_id* devices, const size_t* lengths,
                                               const unsigned char** binaries, cl_int* binaryStatus,
                                               cl_int* errcodeRet) {
    ApiCall call("clCreateProgramWithBinary");
    if (!isLive(context)) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_CONTEXT, "context");
    }
    if (numDevices == 0 || !devices || !lengths || !binaries) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_VALUE,
                                         "device_list, lengths, binaries");
    }
    Driver* driver = Driver::get();
    std::vector<const unsigned char*> accepted(numDevices);
    std::vector<size_t> acceptedLengths(numDevices);
    bool refused = false;
    std::string reason;
    for (cl_uint i = 0; i < numDevices; ++i) {
        const ProgramBinaryView view =
            classifyProgramBinary(driver->llvm(), binaries[i], lengths[i]);
        const bool ok = view.kind != BinaryKind::Refused;
        if (binaryStatus) {
            binaryStatus[i] = ok ? CL_SUCCESS : CL_INVALID_BINARY;
        }
        if (!ok) {
            refused = true;
            reason = view.reason;
        }
        accepted[i] = view.data;
        acceptedLengths[i] = view.size;
    }
    if (refused) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_BINARY, reason);
    }
    cl_program program = driver->runtime().clCreateProgramWithBinary(
        context, numDevices, devices, acceptedLengths.data(), accepted.data(), binaryStatus,
        errcodeRet);
    driver->adopt(program);
    return program;
}

cl_program CL_API_CALL createProgramWithBuiltInKernels(cl_context context, cl_uint numDevices,
                                                       const cl_device_id* devices,
                                                       const char* kernelNames,
                                                       cl_int* errcodeRet) {
    ApiCall call("clCreateProgramWithBuiltInKernels");
    if (!isLive(context)) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_CONTEXT, "context");
    }
    Driver* driver = Driver::get();
    cl_program program = driver->runtime().clCreateProgramWithBuiltInKernels(
        context, numDevices, devices, kernelNames, errcodeRet);
    driver->adopt(program);
    return program;
}

struct BuildOutcome {
    cl_program program;
    cl_int status;
};

// The part that building, compiling and linking share: the callback pair and the dump options are
// checked, old dumps removed, and `run(forwardedOptions)` does the runtime's work without the
// callback, so that the dumps exist when the callback comes. `run` gives the program built (the
// linked one for a link) and the status.
template <typename Run>
BuildOutcome buildWithDumps(const ApiCall& call, const char* options, BuildNotifyFn notify,
                            void* userData, Run run) {
    if (!notify && userData) {
        return {nullptr, call.fail(CL_INVALID_VALUE, "user_data without pfn_notify")};
    }
    const BuildRequest request = splitBuildOptions(options);
    if (!request.valid) {
        return {nullptr, call.fail(CL_INVALID_BUILD_OPTIONS, "dump option without a path")};
    }
    removeOldDumps(request);
    const BuildOutcome outcome = run(request.forwarded.c_str());
    if (outcome.program && outcome.status == CL_SUCCESS) {
        writeDumps(call, outcome.program, request);
    }
    if (outcome.program && notify && buildRan(outcome.status)) {
        notify(outcome.program, userData);
    }
    return outcome;
}

cl_int CL_API_CALL buildProgram(cl_program program, cl_uint numDevices, const cl_device_id* devices,
                                const char* options, BuildNotifyFn notify, void* userData) {
    ApiCall call("clBuildProgram");
    if (!isLive(program)) {
        return call.fail(CL_INVALID_PROGRAM, "program");
    }
    return buildWithDumps(call, options, notify, userData,
                          [&](const char* forwarded) {
                              return BuildOutcome{program, Driver::get()->runtime().clBuildProgram(
                                                               program, numDevices, devices,
                                                               forwarded, nullptr, nullptr)};
                          })
        .status;
}

cl_int CL_API_CALL compileProgram(cl_program program, cl_uint numDevices,
                                  const cl_device_id* devices, const char* options,
                                  cl_uint numHeaders, const cl_program* headers,
                                  const char** headerNames, BuildNotifyFn notify, void* userData) {
    ApiCall call("clCompileProgram");
    if (!isLive(program)) {
        return call.fail(CL_INVALID_PROGRAM, "program");
    }
    return buildWithDumps(call, options, notify, userData,
                          [&](const char* forwarded) {
                              return BuildOutcome{
                                  program, Driver::get()->runtime().clCompileProgram(
                                               program, numDevices, devices, forwarded, numHeaders,
                                               headers, headerNames, nullptr, nullptr)};
                          })
        .status;
}

cl_program CL_API_CALL linkProgram(cl_context context, cl_uint numDevices,
                                   const cl_device_id* devices, const char* options,
                                   cl_uint numInputs, const cl_program* inputs,
                                   BuildNotifyFn notify, void* userData, cl_int* errcodeRet) {
    ApiCall call("clLinkProgram");
    if (!isLive(context)) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_CONTEXT, "context");
    }
    const BuildOutcome outcome =
        buildWithDumps(call, options, notify, userData, [&](const char* forwarded) {
            Driver* driver = Driver::get();
            cl_int status = CL_SUCCESS;
            cl_program linked =
                driver->runtime().clLinkProgram(context, numDevices, devices, forwarded, numInputs,
                                                inputs, nullptr, nullptr, &status);
            driver->adopt(linked);
            return BuildOutcome{linked, status};
        });
    if (errcodeRet) {
        *errcodeRet = outcome.status;
    }
    return outcome.program;
}

cl_int CL_API_CALL getProgramBuildInfo(cl_program program, cl_device_id device,
                                       cl_program_build_info param, size_t valueSize, void* value,
                                       size_t* valueSizeRet) {
    ApiCall call("clGetProgramBuildInfo");
    if (!isLive(program)) {
        return call.fail(CL_INVALID_PROGRAM, "program");
    }
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    if (param != CL_PROGRAM_BUILD_LOG) {
        return runtime.clGetProgramBuildInfo(program, device, param, valueSize, value,
                                             valueSizeRet);
    }
    size_t bytes = 0;
    cl_int status = runtime.clGetProgramBuildInfo(program, device, param, 0, nullptr, &bytes);
    if (status != CL_SUCCESS) {
        return call.fail(status, "build log size");
    }
    std::vector<char> log(bytes + 1, '\0');
    status = runtime.clGetProgramBuildInfo(program, device, param, bytes, log.data(), nullptr);
    if (status != CL_SUCCESS) {
        return call.fail(status, "build log");
    }
    return answerText(rewriteBuildLog(log.data()), valueSize, value, valueSizeRet);
}

cl_int CL_API_CALL createKernelsInProgram(cl_program program, cl_uint numKernels,
                                          cl_kernel* kernels, cl_uint* numKernelsRet) {
    ApiCall call("clCreateKernelsInProgram");
    if (!isLive(program)) {
        return call.fail(CL_INVALID_PROGRAM, "program");
    }
    Driver* driver = Driver::get();
    cl_uint made = 0;
    const cl_int status =
        driver->runtime().clCreateKernelsInProgram(program, numKernels, kernels, &made);
    if (status != CL_SUCCESS) {
        return status;
    }
    if (kernels) {
        for (cl_uint i = 0; i < made && i < numKernels; ++i) {
            driver->adopt(kernels[i]);
        }
    }
    if (numKernelsRet) {
        *numKernelsRet = made;
    }
    return CL_SUCCESS;
}

} // namespace

void fillProgramEntries(cl_icd_dispatch& table) {
    table.clCreateProgramWithSource = &createProgramWithSource;
    table.clCreateProgramWithBinary = &createProgramWithBinary;
    table.clCreateProgramWithBuiltInKernels = &createProgramWithBuiltInKernels;
    table.clBuildProgram = &buildProgram;
    table.clCompileProgram = &compileProgram;
    table.clLinkProgram = &linkProgram;
    table.clGetProgramBuildInfo = &getProgramBuildInfo;
    table.clCreateKernelsInProgram = &createKernelsInProgram;
}

} // namespace Zavik::OpenCL::Driver
