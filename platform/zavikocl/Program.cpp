// Program.cpp - programs: binaries the driver accepts, build options of its own, code dumps and
// build logs in the kit's form.
#include "ApiCall.h"
#include "BuildLog.h"
#include "BuildOptions.h"
#include "CodeDumps.h"
#include "Driver.h"
#include "FrontEnd.h"
#include "KeptModule.h"
#include "Language.h"
#include "ProgramBinary.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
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
    for (const auto* paths : {&request.llvmDumpPaths, &request.asmDumpPaths}) {
        for (const std::string& path : *paths) {
            std::remove(path.c_str());
        }
    }
}

using Bytes = std::vector<unsigned char>;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// What the driver keeps of a program beside the runtime: the module of its last build and the
// binary it gives out, each once made, and the lines its build log gains (dumps that could not be
// made). A record goes when the program is built again or released for the last time; an address
// the runtime hands out again for a new program never finds the old record, as every new program
// is forgotten first.
class ProgramRecords {
public:
    struct Record {
        std::shared_ptr<const Bytes> module;
        std::shared_ptr<const Bytes> binary;
        std::string logLines;
        LogContext logContext;
        // The log the driver answers in place of the runtime's (before logLines): the one the
        // front end told, or none at all for options the driver refused.
        std::optional<std::string> log;
        // Made from executable binaries: the runtime, handed their bare modules, knows no kind
        // of binary until the program is built.
        bool fromExecutable = false;
        // The options of the program's last build, compile or link, as the application gave
        // them: the runtime was given others.
        std::optional<std::string> options;
    };
    using Kept = std::shared_ptr<const Bytes> Record::*;

    std::shared_ptr<const Bytes> get(cl_program program, Kept kept) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found == m_records.end() ? nullptr : found->second.*kept;
    }
    // Keeps the bytes unless another thread kept some first; gives those kept.
    std::shared_ptr<const Bytes> keep(cl_program program, Kept kept,
                                      std::shared_ptr<const Bytes> bytes) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<const Bytes>& slot = m_records[program].*kept;
        if (!slot) {
            slot = std::move(bytes);
        }
        return slot;
    }
    void addLogLines(cl_program program, const std::string& lines) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[program].logLines += lines;
    }
    std::string logLines(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found == m_records.end() ? std::string() : found->second.logLines;
    }
    void setLogContext(cl_program program, LogContext context) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[program].logContext = std::move(context);
    }
    LogContext logContext(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found == m_records.end() ? LogContext() : found->second.logContext;
    }
    void setLog(cl_program program, std::string log) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[program].log = std::move(log);
    }
    std::optional<std::string> log(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found == m_records.end() ? std::nullopt : found->second.log;
    }
    void setOptions(cl_program program, std::string options) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[program].options = std::move(options);
    }
    std::optional<std::string> options(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found == m_records.end() ? std::nullopt : found->second.options;
    }
    void markFromExecutable(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[program].fromExecutable = true;
    }
    bool fromExecutable(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(program);
        return found != m_records.end() && found->second.fromExecutable;
    }
    void forget(cl_program program) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records.erase(program);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<cl_program, Record> m_records;
};

ProgramRecords& records() {
    // Never destroyed: the runtime's threads may still release programs while the process exits.
    static ProgramRecords* const kept = new ProgramRecords();
    return *kept;
}

// How long a build waits for the runtime's file of its module to be whole again while another
// process replaces it: 100 readings 20 ms apart.
constexpr int kModuleReadings = 100;
constexpr std::chrono::milliseconds kModuleReadingPause{20};

// The module the runtime built for the program's one device, read once from the file the runtime
// keeps it in and then kept with the program. Null, with `failure` saying why, when it cannot be
// had; `named` tells whether the runtime named a file at all.
std::shared_ptr<const Bytes> builtModule(cl_program program, std::string& failure, bool& named) {
    if (std::shared_ptr<const Bytes> kept =
            records().get(program, &ProgramRecords::Record::module)) {
        named = true;
        return kept;
    }
    Driver* driver = Driver::get();
    const std::string path = driver->builtModulePath(program);
    named = !path.empty();
    if (!named) {
        failure = "the runtime names no file of the built module";
        return nullptr;
    }
    Bytes bytes = readKeptModule(
        driver->llvm(), path, kModuleReadings,
        [] { std::this_thread::sleep_for(kModuleReadingPause); }, failure);
    if (bytes.empty()) {
        return nullptr;
    }
    return records().keep(program, &ProgramRecords::Record::module,
                          std::make_shared<const Bytes>(std::move(bytes)));
}

// The runtime's own binary of the program for its first device; false, with `failure` saying
// why, when it cannot be had. The runtime compiles a work-group function for every kernel before
// it answers.
bool firstBinary(cl_program program, Bytes& binary, std::string& failure) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    cl_uint devices = 0;
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof devices, &devices,
                                 nullptr) != CL_SUCCESS ||
        devices == 0) {
        failure = "no device to take the built code from";
        return false;
    }
    std::vector<size_t> sizes(devices);
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(size_t),
                                 sizes.data(), nullptr) != CL_SUCCESS) {
        failure = "the built code's size is unknown";
        return false;
    }
    std::vector<Bytes> binaries(devices);
    std::vector<unsigned char*> pointers(devices);
    for (cl_uint i = 0; i < devices; ++i) {
        binaries[i].resize(sizes[i]);
        pointers[i] = binaries[i].empty() ? nullptr : binaries[i].data();
    }
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_BINARIES, pointers.size() * sizeof(void*),
                                 pointers.data(), nullptr) != CL_SUCCESS) {
        failure = "the built code cannot be read";
        return false;
    }
    binary = std::move(binaries[0]);
    return true;
}

// Every line of `text`, each behind "warning: ", for the build log.
std::string asWarnings(const std::string& text) {
    std::istringstream in(text);
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        lines += "warning: " + line + "\n";
    }
    return lines;
}

// Writes the dumps asked for from the module the runtime built. A dump that cannot be made
// leaves its file absent and a line in the program's build log that says why; the build itself
// has succeeded and keeps its result. The module is taken from where the runtime keeps it; only
// when the runtime names no such place is it taken out of the runtime's own binary, which costs a
// compilation of every kernel.
void writeDumps(const ApiCall& call, cl_program program, const BuildRequest& request) {
    const DumpRequestPaths paths{request.llvmDumpPaths, request.asmDumpPaths};
    if (paths.llvmPaths.empty() && paths.asmPaths.empty()) {
        return;
    }
    Driver* driver = Driver::get();
    std::string failure;
    bool named = false;
    std::string failures;
    if (std::shared_ptr<const Bytes> kept = builtModule(program, failure, named)) {
        failures = writeCodeDumps(driver->llvm(), kept->data(), kept->size(), paths,
                                  driver->cpu().cpuName);
    } else {
        Bytes bytes;
        ProgramBinaryView module;
        if (!named && firstBinary(program, bytes, failure)) {
            module = moduleOfCompiledBinary(bytes.data(), bytes.size());
            if (module.kind != BinaryKind::Bitcode) {
                failure = "the built code holds no LLVM module";
            }
        }
        failures = module.kind == BinaryKind::Bitcode
                       ? writeCodeDumps(driver->llvm(), module.data, module.size, paths,
                                        driver->cpu().cpuName)
                       : unmadeDumps(paths, failure);
    }
    if (!failures.empty()) {
        call.warn(failures);
        records().addLogLines(program, asWarnings(failures));
    }
}

// A program the runtime has just made: it answers through the driver's table, and whatever the
// driver kept for an earlier program at the same address is gone.
void adoptProgram(cl_program program) {
    if (program) {
        records().forget(program);
        Driver::get()->adopt(program);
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
    const cl_icd_dispatch& runtime = driver->runtime();
    if (count == 0 || !strings || std::find(strings, strings + count, nullptr) != strings + count) {
        // The runtime names what is wrong.
        return runtime.clCreateProgramWithSource(context, count, strings, lengths, errcodeRet);
    }
    // The source goes to the runtime behind the lines that include the macro definitions the
    // runtime's option reading cannot carry, when a build has any (see splitBuildOptions), and
    // between the lines that let a build read the source's file in its place. A byte order mark
    // stays first, where the compiler takes it as one.
    std::vector<const char*> withPrologue;
    std::vector<size_t> prologueLengths;
    const size_t firstLength = lengths && lengths[0] != 0 ? lengths[0] : std::strlen(strings[0]);
    const bool marked = firstLength >= kByteOrderMark.size() &&
                        std::memcmp(strings[0], kByteOrderMark.data(), kByteOrderMark.size()) == 0;
    if (marked) {
        withPrologue.push_back(kByteOrderMark.c_str());
        prologueLengths.push_back(kByteOrderMark.size());
    }
    withPrologue.push_back(kSourcePrologue.c_str());
    prologueLengths.push_back(kSourcePrologue.size());
    for (cl_uint i = 0; i < count; ++i) {
        const size_t skip = i == 0 && marked ? kByteOrderMark.size() : 0;
        withPrologue.push_back(strings[i] + skip);
        prologueLengths.push_back(i == 0 ? firstLength - skip : lengths ? lengths[i] : 0);
    }
    withPrologue.push_back(kSourceEpilogue.c_str());
    prologueLengths.push_back(kSourceEpilogue.size());
    cl_program program =
        runtime.clCreateProgramWithSource(context, static_cast<cl_uint>(withPrologue.size()),
                                          withPrologue.data(), prologueLengths.data(), errcodeRet);
    adoptProgram(program);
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
    bool executable = true;
    bool compiled = false;
    std::string reason;
    for (cl_uint i = 0; i < numDevices; ++i) {
        const ProgramBinaryView view =
            classifyProgramBinary(driver->llvm(), binaries[i], lengths[i]);
        compiled = compiled || view.kind == BinaryKind::Compiled;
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
        executable = executable && view.executable;
    }
    if (refused) {
        return call.failNull<cl_program>(errcodeRet, CL_INVALID_BINARY, reason);
    }
    cl_int status = CL_SUCCESS;
    cl_program program = driver->runtime().clCreateProgramWithBinary(
        context, numDevices, devices, acceptedLengths.data(), accepted.data(), binaryStatus,
        &status);
    // The runtime's own binary names the instruction set it was made for; one this processor
    // has, from before the kit chose its default level itself, is built again from its module.
    std::vector<Bytes> modules(numDevices);
    if (!program && status == CL_INVALID_BINARY && compiled) {
        bool rebuildable = true;
        for (cl_uint i = 0; i < numDevices && rebuildable; ++i) {
            if (classifyProgramBinary(driver->llvm(), binaries[i], lengths[i]).kind ==
                BinaryKind::Compiled) {
                modules[i] = moduleMadeOnThisProcessor(driver->llvm(), binaries[i], lengths[i]);
                rebuildable = !modules[i].empty();
                accepted[i] = modules[i].data();
                acceptedLengths[i] = modules[i].size();
            }
        }
        if (rebuildable) {
            program = driver->runtime().clCreateProgramWithBinary(
                context, numDevices, devices, acceptedLengths.data(), accepted.data(), binaryStatus,
                &status);
            executable = true;
        }
    }
    if (errcodeRet) {
        *errcodeRet = status;
    }
    adoptProgram(program);
    if (program && executable) {
        records().markFromExecutable(program);
    }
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
    adoptProgram(program);
    return program;
}

// The source a program was made from, as the application gave it (without the driver's
// prologue); empty for one made otherwise.
std::string programSource(cl_program program) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    size_t bytes = 0;
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_SOURCE, 0, nullptr, &bytes) != CL_SUCCESS ||
        bytes == 0) {
        return {};
    }
    std::vector<char> text(bytes + 1, '\0');
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_SOURCE, bytes, text.data(), nullptr) !=
        CL_SUCCESS) {
        return {};
    }
    std::string source(text.data(), strnlen(text.data(), bytes));
    const std::string mark = source.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0
                                 ? kByteOrderMark
                                 : std::string();
    if (source.compare(mark.size(), kSourcePrologue.size(), kSourcePrologue) != 0 ||
        source.size() < mark.size() + kSourcePrologue.size() + kSourceEpilogue.size() ||
        source.compare(source.size() - kSourceEpilogue.size(), kSourceEpilogue.size(),
                       kSourceEpilogue) != 0) {
        return source;
    }
    return mark + source.substr(mark.size() + kSourcePrologue.size(), source.size() - mark.size() -
                                                                          kSourcePrologue.size() -
                                                                          kSourceEpilogue.size());
}

// The program's first device (the one whose build the driver follows), or null.
cl_device_id firstDeviceOf(cl_program program) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    cl_uint count = 0;
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof count, &count, nullptr) !=
            CL_SUCCESS ||
        count == 0) {
        return nullptr;
    }
    std::vector<cl_device_id> devices(count);
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id),
                                 devices.data(), nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    return devices[0];
}

// The bytes of a device's or a program's information; empty when the query fails.
template <class Query, class Handle, class Param>
std::vector<char> infoBytes(Query query, Handle handle, Param param) {
    size_t bytes = 0;
    if (query(handle, param, 0, nullptr, &bytes) != CL_SUCCESS || bytes == 0) {
        return {};
    }
    std::vector<char> value(bytes);
    if (query(handle, param, bytes, value.data(), nullptr) != CL_SUCCESS) {
        return {};
    }
    return value;
}

std::string deviceText(cl_device_id device, cl_device_info param) {
    const std::vector<char> bytes =
        infoBytes(Driver::get()->runtime().clGetDeviceInfo, device, param);
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

// The names of a device's list of named versions (extensions, features, language versions) and
// their versions.
std::vector<cl_name_version> deviceNameVersions(cl_device_id device, cl_device_info param) {
    const std::vector<char> bytes =
        infoBytes(Driver::get()->runtime().clGetDeviceInfo, device, param);
    std::vector<cl_name_version> list(bytes.size() / sizeof(cl_name_version));
    if (!list.empty()) {
        std::memcpy(list.data(), bytes.data(), list.size() * sizeof(cl_name_version));
    }
    return list;
}

// The OpenCL C versions the device offers.
std::vector<LanguageVersion> offeredLanguages(cl_device_id device) {
    std::vector<unsigned> packed;
    for (const cl_name_version& entry :
         deviceNameVersions(device, CL_DEVICE_OPENCL_C_ALL_VERSIONS)) {
        packed.push_back(entry.version);
    }
    return versionsOf(packed);
}

// What the runtime's compiler is told of the device.
DeviceLanguage deviceLanguage(cl_device_id device) {
    DeviceLanguage language;
    // "OpenCL 3.0 <vendor's words>" gives "300".
    const std::string version = deviceText(device, CL_DEVICE_VERSION);
    if (version.size() >= 10 && version.compare(0, 7, "OpenCL ") == 0) {
        language.openclVersion = version.substr(7, 1) + version.substr(9, 1) + "0";
    }
    cl_bool images = CL_FALSE;
    language.imageSupport =
        Driver::get()->runtime().clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images,
                                                 &images, nullptr) == CL_SUCCESS &&
        images == CL_TRUE;
    std::istringstream extensions(deviceText(device, CL_DEVICE_EXTENSIONS));
    for (std::string name; extensions >> name;) {
        language.extensions.push_back(name);
    }
    for (const cl_name_version& entry : deviceNameVersions(device, CL_DEVICE_OPENCL_C_FEATURES)) {
        language.features.emplace_back(entry.name, strnlen(entry.name, sizeof entry.name));
    }
    return language;
}

// The runtime's own build log of the program for the device.
std::string runtimeBuildLog(cl_program program, cl_device_id device) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    size_t bytes = 0;
    if (runtime.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &bytes) !=
            CL_SUCCESS ||
        bytes == 0) {
        return {};
    }
    std::vector<char> log(bytes, '\0');
    if (runtime.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, bytes, log.data(),
                                      nullptr) != CL_SUCCESS) {
        return {};
    }
    return std::string(log.data(), strnlen(log.data(), log.size()));
}

// The build log of a source build the runtime reported diagnostics of, as the front end tells
// them; kept with the program. Nothing is kept when the runtime's log holds no diagnostic (the
// front end is not run for a build that has nothing to say).
void tellDiagnostics(cl_program program, cl_device_id device, const BuildRequest& request,
                     const std::string& defaultLanguageOption, const LogContext& context,
                     bool fromCache) {
    const std::string runtimeLog = runtimeBuildLog(program, device);
    if (context.source.empty() || (!holdsDiagnostics(runtimeLog) && !fromCache)) {
        return;
    }
    DeviceLanguage language = deviceLanguage(device);
    language.defaultLanguageOption = defaultLanguageOption;
    const std::string compiler = frontEndCompiler();
    std::string report;
    const bool fromFile = !context.sourceName.empty();
    std::vector<std::string> words = fromFile ? request.writtenWords : request.compilerWords;
    if (fromFile) {
        words.insert(words.end(), request.frontEndWords.begin(), request.frontEndWords.end());
    }
    const bool told = !compiler.empty() &&
                      runFrontEnd(frontEndArguments(compiler, language, words, context.sourceName),
                                  fromFile ? std::string() : context.source, report);
    if (fromCache && !told) {
        return;
    }
    records().setLog(program, composeBuildLog(runtimeLog, told ? &report : nullptr, context));
}

// A clock no later than the times the file system gives files written after it is read.
timespec coarseNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Whether the runtime answered the build from its program cache, which keeps no build log: the
// module it built is older than the build.
bool answeredFromCache(cl_program program, const timespec& buildStart) {
    const std::string path = Driver::get()->builtModulePath(program);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return false;
    }
    return info.st_mtim.tv_sec < buildStart.tv_sec ||
           (info.st_mtim.tv_sec == buildStart.tv_sec && info.st_mtim.tv_nsec < buildStart.tv_nsec);
}

struct BuildOutcome {
    cl_program program;
    cl_int status;
};

// Refuses a build whose options the driver cannot take: the program's log says why, and only
// that.
cl_int refuseOptions(const ApiCall& call, cl_program program, const std::string& problem) {
    if (program) {
        records().setLog(program, "");
        records().addLogLines(program, "Invalid build options: " + problem + "\n");
    }
    return call.fail(CL_INVALID_BUILD_OPTIONS, problem);
}

// The part that building, compiling and linking share: the callback pair and the dump options are
// checked, old dumps and what the driver kept of `program`'s last build removed (a link has no
// program yet: null), and `run(forwardedOptions)` does the runtime's work without the callback, so
// that the dumps and the build log exist when the callback comes. `run` gives the program built
// (the linked one for a link) and the status. A build or compile is given the OpenCL C version of
// its options, which the device must offer, or the device's default; the diagnostics of one from
// source are told by the front end, unless it cannot see every file (`frontEndSeesAll`).
template <typename Run>
BuildOutcome buildWithDumps(const ApiCall& call, cl_program program, const char* options,
                            BuildNotifyFn notify, void* userData, Run run,
                            bool frontEndSeesAll = true) {
    if (!notify && userData) {
        return {nullptr, call.fail(CL_INVALID_VALUE, "user_data without pfn_notify")};
    }
    BuildRequest request = splitBuildOptions(options);
    // The application reads back the options it gave, whatever the driver made of them.
    const std::string given = options ? options : "";
    if (program) {
        records().forget(program);
        records().setOptions(program, given);
    }
    if (!request.valid) {
        return {nullptr, refuseOptions(call, program, request.problem)};
    }
    const cl_device_id device = program ? firstDeviceOf(program) : nullptr;
    const std::string source = program ? programSource(program) : std::string();
    std::string defaultLanguageOption;
    if (device) {
        const LanguageChoice language =
            chooseLanguage(request.languageVersions, offeredLanguages(device));
        if (!language.refusal.empty()) {
            return {nullptr, refuseOptions(call, program, language.refusal)};
        }
        if (!source.empty()) {
            defaultLanguageOption = language.defaultOption;
        }
    }
    // The words that make the runtime read the source's file where it is; none when it reads
    // the program's text.
    std::vector<std::string> sourceFile;
    std::vector<std::string> forwardedWords{request.forwarded};
    if (source.empty()) {
        forwardedWords.insert(forwardedWords.end(), request.languageWords.begin(),
                              request.languageWords.end());
    } else {
        std::vector<std::string> compilerOnly{kNoWorkingDirectory, kNoSummaryLines};
        compilerOnly.insert(compilerOnly.end(), request.languageWords.begin(),
                            request.languageWords.end());
        compilerOnly.insert(compilerOnly.end(), request.compilerOnlyWords.begin(),
                            request.compilerOnlyWords.end());
        sourceFile = sourceFileWords(request, source);
        compilerOnly.insert(compilerOnly.end(), sourceFile.begin(), sourceFile.end());
        if (!defaultLanguageOption.empty()) {
            compilerOnly.push_back(defaultLanguageOption);
        }
        forwardedWords.push_back(compilerOnlyOption(compilerOnly));
    }
    std::string forwarded;
    for (const std::string& word : forwardedWords) {
        forwarded += (forwarded.empty() || word.empty() ? "" : " ") + word;
    }
    removeOldDumps(request);
    const timespec buildStart = coarseNow();
    const BuildOutcome outcome = run(forwarded.c_str());
    if (outcome.program && !program) {
        records().setOptions(outcome.program, given);
    }
    if (outcome.program) {
        const LogContext context{program ? source : programSource(outcome.program),
                                 request.includeFolders,
                                 request.sourceInPlace ? request.sourceFile : std::string()};
        if (device && frontEndSeesAll && buildRan(outcome.status)) {
            tellDiagnostics(outcome.program, device, request, defaultLanguageOption, context,
                            outcome.status == CL_SUCCESS && !source.empty() &&
                                answeredFromCache(outcome.program, buildStart));
        }
        records().setLogContext(outcome.program, context);
    }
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
    return buildWithDumps(call, program, options, notify, userData,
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
    return buildWithDumps(
               call, program, options, notify, userData,
               [&](const char* forwarded) {
                   return BuildOutcome{program,
                                       Driver::get()->runtime().clCompileProgram(
                                           program, numDevices, devices, forwarded, numHeaders,
                                           headers, headerNames, nullptr, nullptr)};
               },
               // Headers given as programs are files only the runtime sees.
               numHeaders == 0)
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
        buildWithDumps(call, nullptr, options, notify, userData, [&](const char* forwarded) {
            Driver* driver = Driver::get();
            cl_int status = CL_SUCCESS;
            cl_program linked =
                driver->runtime().clLinkProgram(context, numDevices, devices, forwarded, numInputs,
                                                inputs, nullptr, nullptr, &status);
            adoptProgram(linked);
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
    if (param == CL_PROGRAM_BINARY_TYPE) {
        cl_program_binary_type type = CL_PROGRAM_BINARY_TYPE_NONE;
        const cl_int status =
            runtime.clGetProgramBuildInfo(program, device, param, sizeof type, &type, nullptr);
        if (status != CL_SUCCESS) {
            return runtime.clGetProgramBuildInfo(program, device, param, valueSize, value,
                                                 valueSizeRet);
        }
        // Until its build, a program made from an executable binary is one.
        if (type == CL_PROGRAM_BINARY_TYPE_NONE && records().fromExecutable(program)) {
            type = CL_PROGRAM_BINARY_TYPE_EXECUTABLE;
        }
        return answerInfo(&type, sizeof type, valueSize, value, valueSizeRet);
    }
    if (param == CL_PROGRAM_BUILD_OPTIONS) {
        const std::optional<std::string> given = records().options(program);
        // The runtime still judges the device.
        size_t bytes = 0;
        const cl_int status =
            runtime.clGetProgramBuildInfo(program, device, param, 0, nullptr, &bytes);
        if (!given || status != CL_SUCCESS) {
            return runtime.clGetProgramBuildInfo(program, device, param, valueSize, value,
                                                 valueSizeRet);
        }
        return answerText(*given, valueSize, value, valueSizeRet);
    }
    if (param != CL_PROGRAM_BUILD_LOG) {
        return runtime.clGetProgramBuildInfo(program, device, param, valueSize, value,
                                             valueSizeRet);
    }
    std::string text;
    if (const std::optional<std::string> kept = records().log(program)) {
        text = *kept;
    } else {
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
        text = rewriteBuildLog(log.data(), records().logContext(program));
    }
    const std::string driverLines = records().logLines(program);
    if (!driverLines.empty() && !text.empty() && text.back() != '\n') {
        text += '\n';
    }
    return answerText(text + driverLines, valueSize, value, valueSizeRet);
}

// The binary of a program built for its one device: its module, fit to be built again, in the
// container the driver accepts back; made once and kept with the program. Null when the program
// is no executable for one device or its module cannot be had; the runtime answers then.
std::shared_ptr<const Bytes> executableBinary(cl_program program) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    cl_device_id device = nullptr;
    cl_build_status status = CL_BUILD_NONE;
    cl_program_binary_type type = CL_PROGRAM_BINARY_TYPE_NONE;
    cl_uint devices = 0;
    if (runtime.clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof devices, &devices,
                                 nullptr) != CL_SUCCESS ||
        devices != 1 ||
        runtime.clGetProgramInfo(program, CL_PROGRAM_DEVICES, sizeof device, &device, nullptr) !=
            CL_SUCCESS ||
        runtime.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_STATUS, sizeof status,
                                      &status, nullptr) != CL_SUCCESS ||
        runtime.clGetProgramBuildInfo(program, device, CL_PROGRAM_BINARY_TYPE, sizeof type, &type,
                                      nullptr) != CL_SUCCESS ||
        status != CL_BUILD_SUCCESS || type != CL_PROGRAM_BINARY_TYPE_EXECUTABLE) {
        return nullptr;
    }
    if (std::shared_ptr<const Bytes> kept =
            records().get(program, &ProgramRecords::Record::binary)) {
        return kept;
    }
    std::string failure;
    bool named = false;
    const std::shared_ptr<const Bytes> module = builtModule(program, failure, named);
    const Bytes rebuildable =
        module ? rebuildableModule(Driver::get()->llvm(), module->data(), module->size()) : Bytes();
    if (rebuildable.empty()) {
        ApiCall("clGetProgramInfo").warn("the runtime's binary instead: " + failure);
        return nullptr;
    }
    return records().keep(
        program, &ProgramRecords::Record::binary,
        std::make_shared<const Bytes>(containerOf(rebuildable.data(), rebuildable.size())));
}

// A built program's binary is its module in a container, taken from where the runtime keeps it:
// the runtime's own binary would make it compile every kernel first. Compiled objects and
// libraries keep the runtime's binary, which is what linking takes.
cl_int CL_API_CALL getProgramInfo(cl_program program, cl_program_info param, size_t valueSize,
                                  void* value, size_t* valueSizeRet) {
    ApiCall call("clGetProgramInfo");
    if (!isLive(program)) {
        return call.fail(CL_INVALID_PROGRAM, "program");
    }
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    if (param == CL_PROGRAM_SOURCE) {
        const std::string source = programSource(program);
        if (!source.empty()) {
            return answerText(source, valueSize, value, valueSizeRet);
        }
    }
    if (param != CL_PROGRAM_BINARY_SIZES && param != CL_PROGRAM_BINARIES) {
        return runtime.clGetProgramInfo(program, param, valueSize, value, valueSizeRet);
    }
    const std::shared_ptr<const Bytes> binary = executableBinary(program);
    if (!binary) {
        return runtime.clGetProgramInfo(program, param, valueSize, value, valueSizeRet);
    }
    if (param == CL_PROGRAM_BINARY_SIZES) {
        const size_t size = binary->size();
        return answerInfo(&size, sizeof size, valueSize, value, valueSizeRet);
    }
    // One destination pointer for the one device; a null one asks for nothing.
    if (value) {
        if (valueSize < sizeof(unsigned char*)) {
            return call.fail(CL_INVALID_VALUE, "param_value_size");
        }
        unsigned char* destination = nullptr;
        std::memcpy(&destination, value, sizeof destination);
        if (destination) {
            std::memcpy(destination, binary->data(), binary->size());
        }
    }
    if (valueSizeRet) {
        *valueSizeRet = sizeof(unsigned char*);
    }
    return CL_SUCCESS;
}

// The reference count of a program or kernel, or 0 when it cannot be read.
template <class Handle, class Info, class Query>
cl_uint referenceCount(Query query, Handle handle, Info param) {
    cl_uint count = 0;
    return query(handle, param, sizeof count, &count, nullptr) == CL_SUCCESS ? count : 0;
}

// The last release of a program, by the application or through the last of its kernels, takes
// what the driver kept of it along.
cl_int CL_API_CALL releaseProgram(cl_program program) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    const bool last =
        referenceCount(runtime.clGetProgramInfo, program, CL_PROGRAM_REFERENCE_COUNT) == 1;
    const cl_int status = runtime.clReleaseProgram(program);
    if (status == CL_SUCCESS && last) {
        records().forget(program);
    }
    return status;
}

cl_int CL_API_CALL releaseKernel(cl_kernel kernel) {
    const cl_icd_dispatch& runtime = Driver::get()->runtime();
    cl_program program = nullptr;
    const bool lastOfBoth =
        referenceCount(runtime.clGetKernelInfo, kernel, CL_KERNEL_REFERENCE_COUNT) == 1 &&
        runtime.clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof program, &program, nullptr) ==
            CL_SUCCESS &&
        referenceCount(runtime.clGetProgramInfo, program, CL_PROGRAM_REFERENCE_COUNT) == 1;
    const cl_int status = runtime.clReleaseKernel(kernel);
    if (status == CL_SUCCESS && lastOfBoth) {
        records().forget(program);
    }
    return status;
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
    table.clGetProgramInfo = &getProgramInfo;
    table.clReleaseProgram = &releaseProgram;
    table.clReleaseKernel = &releaseKernel;
    table.clCreateKernelsInProgram = &createKernelsInProgram;
}

} // namespace Zavik::OpenCL::Driver
