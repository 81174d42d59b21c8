// AnalyzerProgram.cpp - the program's build, its kernel tables and the kernel-cache text.
#include "engine/AnalyzerProgram.h"

#include "engine/ArgumentShape.h"
#include "engine/KernelArgTypes.h"

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "common/Stringify.h"
#include "protocol/KernelCacheText.h"

#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// Builds an OpenCL program from source, creates its kernels and answers questions about them by
// kernel name. The order is Create, Build, CreateKernels, then ResolveBindingTypes, which reads
// the kernels' arguments and fills tables that CreateKernels empties. The name tables hold
// addresses of slots in mKernels, so that vector must not be resized while they are in use.
// ReadKernelTexts gathers the argument texts for both ResolveBindingTypes and UpdateKernelCache,
// and Release gives back the program and kernels and empties the tables.
constexpr size_t kNameBufferSize = 1024;

} // namespace

AnalyzerProgram::~AnalyzerProgram() {
    // Destructors are noexcept by default, so a KitError that left this one would end the process.
    // Release has already emptied its tables by the time it throws.
    try {
        Release();
    } catch (const KitError&) {
        // A release the runtime refuses cannot be reported from a destructor.
    }
}

void AnalyzerProgram::Create(cl_context context, const std::string& source, bool haveDevices) {
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int code = CL_SUCCESS;
    // The length is passed along with the text, so the source is not cut at a zero byte inside it.
    mProgram = clCreateProgramWithSource(context, 1, &text, &length, &code);
    if (code == CL_SUCCESS && !haveDevices) {
        code = CL_INVALID_DEVICE; // a context without its device list: nothing to build for
    }
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to create program from source...", code));
    }
}

bool AnalyzerProgram::Build(cl_device_id device, const std::string& options, std::string& log) {
    // With no callback given, clBuildProgram returns only when the build is over, so the log can
    // be read right after a failure. On success `log` keeps what it held.
    if (clBuildProgram(mProgram, 1, &device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
        log = BuildFailLog(mProgram, device);
        return false;
    }
    return true;
}

void AnalyzerProgram::CreateKernels(bool kernelInfo) {
    cl_uint count = 0;
    // The first call only counts the kernels; the second fills the slots. OpenCL creates kernels
    // only from a program that has been built successfully for a device.
    cl_int code = clCreateKernelsInProgram(mProgram, 0, nullptr, &count);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to get the number of kernels in the program", code));
    }
    // The vector gets its full size before any address is taken: the tables below store
    // &mKernels[i], and a later growth would leave those pointers dangling.
    mKernels.assign(count, nullptr);
    if (count > 0) {
        code = clCreateKernelsInProgram(mProgram, count, mKernels.data(), nullptr);
    }
    if (code != CL_SUCCESS) {
        mKernels.clear();
        throw KitError(FormatClError("Failed to create the kernels in the program", code));
    }

    mKernelsByName.clear();
    mBindingTypes.clear();
    mStructArguments.clear();
    if (kernelInfo) {
        mInfoKernelsByName.clear();
    }
    for (cl_uint i = 0; i < count; ++i) {
        // A name fits with up to 1023 characters and its terminator. The runtime refuses a longer
        // one with an error instead of cutting it, and that ends in the throw below.
        char name[kNameBufferSize] = {};
        code = clGetKernelInfo(mKernels[i], CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr);
        if (code != CL_SUCCESS) {
            // The kernels created so far stay in mKernels, so Release still gives them back after
            // this throw.
            throw KitError(
                FormatClError("Failed to get the name of kernel #" + stringify(i), code));
        }
        name[kNameBufferSize - 1] = '\0';
        mKernelsByName[name] = &mKernels[i];
        if (kernelInfo) {
            mInfoKernelsByName[name] = &mKernels[i];
        }
    }
}

// Compares each kernel's argument types as the runtime reports them with the base types read from
// the LLVM text, and keeps a list only where the two lead to different types. Needs the name table
// from CreateKernels, since ReadKernelTexts walks it.
void AnalyzerProgram::ResolveBindingTypes(const std::string& llvmText,
                                          const std::string& selected) {
    if (llvmText.empty()) {
        return; // the types as written, and the OpenCL C rule for structs
    }
    mStructArguments = ReadKernelStructArguments(llvmText);
    const auto resolved = ReadKernelArgBaseTypes(llvmText);
    const KernelTexts texts = ReadKernelTexts(selected);
    for (size_t i = 0; i < texts.kernels.size(); ++i) {
        const auto found = resolved.find(texts.kernels[i]);
        if (found == resolved.end()) {
            continue;
        }
        // The namespace must be spelled out: inside the class, plain BindingTypes would find the
        // member function, which takes only a kernel name.
        std::vector<std::string> binding = Tools::BindingTypes(texts.types[i], found->second);
        // Lists equal to the reported types are not stored, so an empty answer from
        // BindingTypes(kernel) means that the reported types hold.
        if (binding != texts.types[i]) {
            mBindingTypes[texts.kernels[i]] = std::move(binding);
        }
    }
}

std::vector<std::string> AnalyzerProgram::BindingTypes(const std::string& kernel) const {
    const auto found = mBindingTypes.find(kernel);
    return found != mBindingTypes.end() ? found->second : std::vector<std::string>();
}

// The pointer leads into mStructArguments, so it is good only until CreateKernels,
// ResolveBindingTypes or Release changes that table. Null means that nothing was read for the
// kernel.
const std::vector<CompiledStructPtr>*
AnalyzerProgram::StructArguments(const std::string& kernel) const {
    const auto found = mStructArguments.find(kernel);
    return found != mStructArguments.end() ? &found->second : nullptr;
}

// Returns the kernel's slot in mKernels, not a new reference: the caller must not release it, and
// must drop it before Release. An unknown name gives null.
cl_kernel* AnalyzerProgram::Kernel(const std::string& name) const {
    const auto found = mKernelsByName.find(name);
    return found != mKernelsByName.end() ? found->second : nullptr;
}

// Searches the table that CreateKernels fills only when called with kernelInfo true.
cl_kernel* AnalyzerProgram::InfoKernel(const std::string& name) const {
    const auto found = mInfoKernelsByName.find(name);
    return found != mInfoKernelsByName.end() ? found->second : nullptr;
}

std::string AnalyzerProgram::BuildFailLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
        CL_SUCCESS) {
        return std::string();
    }
    // One byte more than the reported size, so the text ends in a zero whatever the runtime
    // writes: a reported size of 6 gives a buffer of 7.
    std::vector<char> text(size + 1, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr) !=
        CL_SUCCESS) {
        return std::string();
    }
    return std::string(text.data());
}

void AnalyzerProgram::KernelNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& entry : mKernelsByName) {
        names.push_back(entry.first);
    }
}

// `selected` serves only the error text; the count comes from `kernel`.
cl_uint AnalyzerProgram::NumberOfArguments(cl_kernel* kernel, const std::string& selected) {
    cl_uint count = 0;
    const cl_int code =
        clGetKernelInfo(*kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(
            FormatClError("Failed to get the number of args for kernel " + selected + ")", code));
    }
    return count;
}

// Makes four queries in turn and throws at the first that fails, leaving the outputs already
// written as they are. For a program built from source, OpenCL promises this information only when
// the build options include -cl-kernel-arg-info.
void AnalyzerProgram::ArgumentDetails(cl_kernel* kernel, unsigned int index, std::string& name,
                                      cl_uint& addressQualifier, cl_uint& accessQualifier,
                                      std::string& typeName) {
    const std::string failure = "Failed to get argument #" + stringify(index);
    cl_int code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_ADDRESS_QUALIFIER,
                                     sizeof(addressQualifier), &addressQualifier, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " address qualifier", code));
    }
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_ACCESS_QUALIFIER,
                              sizeof(accessQualifier), &accessQualifier, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " access qualifier", code));
    }
    char text[kNameBufferSize] = {};
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_NAME, sizeof(text), text, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " name", code));
    }
    text[kNameBufferSize - 1] = '\0';
    name = text;
    char type[kNameBufferSize] = {};
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_TYPE_NAME, sizeof(type), type, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " type", code));
    }
    type[kNameBufferSize - 1] = '\0';
    typeName = type;
}

// Reads every kernel in the name table, not just `selected`, which is only quoted in errors. The
// five lists run in parallel: types[i][j] belongs to argument j of kernels[i], and a kernel
// without arguments still gets an empty list so that the indexes match.
AnalyzerProgram::KernelTexts AnalyzerProgram::ReadKernelTexts(const std::string& selected) const {
    KernelTexts texts;
    for (const auto& [kernelName, slot] : mKernelsByName) {
        texts.kernels.push_back(kernelName);
        texts.names.emplace_back();
        texts.types.emplace_back();
        texts.addressWords.emplace_back();
        texts.accessWords.emplace_back();
        const cl_uint count = NumberOfArguments(slot, selected);
        for (cl_uint j = 0; j < count; ++j) {
            std::string name;
            std::string type;
            cl_uint address = 0;
            cl_uint access = 0;
            ArgumentDetails(slot, j, name, address, access, type);
            texts.names.back().push_back(name);
            texts.types.back().push_back(type);
            texts.addressWords.back().push_back(addressQualifierToString(address));
            texts.accessWords.back().push_back(accessQualifierToString(access));
        }
    }
    return texts;
}

void AnalyzerProgram::UpdateKernelCache(std::string& cacheText, const std::string& selected) const {
    const KernelTexts texts = ReadKernelTexts(selected);
    std::vector<std::vector<std::string>> bindingTypes;
    for (const std::string& kernel : texts.kernels) {
        // An empty list is added for a kernel without its own binding types, which keeps this list
        // in step with texts.kernels.
        bindingTypes.push_back(BindingTypes(kernel));
    }
    BuildCacheMsg(texts.kernels, texts.names, texts.types, texts.addressWords, texts.accessWords,
                  cacheText, bindingTypes);
}

void AnalyzerProgram::BuildCacheMsg(const std::vector<std::string>& kernels,
                                    const std::vector<std::vector<std::string>>& argNames,
                                    const std::vector<std::vector<std::string>>& argTypes,
                                    const std::vector<std::vector<std::string>>& addressWords,
                                    const std::vector<std::vector<std::string>>& accessWords,
                                    std::string& cacheText,
                                    const std::vector<std::vector<std::string>>& bindingTypes) {
    // With no kernels the caller's text stays as it was rather than becoming empty.
    if (kernels.empty()) {
        return;
    }
    std::vector<KernelCacheEntry> entries;
    for (size_t i = 0; i < kernels.size(); ++i) {
        // The four argument lists must have an entry for each kernel, or at() throws
        // std::out_of_range. bindingTypes may be shorter: with 3 kernels and 1 list, kernels 1 and
        // 2 get an empty one.
        entries.push_back({kernels[i], argNames.at(i), argTypes.at(i), addressWords.at(i),
                           accessWords.at(i),
                           i < bindingTypes.size() ? bindingTypes[i] : std::vector<std::string>()});
    }
    cacheText = WriteKernelCacheText(entries);
}

void AnalyzerProgram::Release() {
    if (mProgram != nullptr) {
        // Releasing the program before its kernels is allowed: OpenCL keeps a program alive until
        // the kernels made from it are gone.
        clReleaseProgram(mProgram);
        mProgram = nullptr;
    }
    // Every kernel is released even when one is refused; the first refusal is reported.
    cl_int firstFailure = CL_SUCCESS;
    size_t failedIndex = 0;
    for (size_t i = 0; i < mKernels.size(); ++i) {
        const cl_int code = mKernels[i] != nullptr ? clReleaseKernel(mKernels[i]) : CL_SUCCESS;
        // Keeps the first refusal only: if kernels 1 and 3 are refused, the error names #1, and
        // the loop still reaches the rest.
        if (code != CL_SUCCESS && firstFailure == CL_SUCCESS) {
            firstFailure = code;
            failedIndex = i;
        }
    }
    // Emptied before the throw, so the name tables keep no pointers into mKernels and a second
    // Release finds nothing to release.
    mKernels.clear();
    mKernelsByName.clear();
    mInfoKernelsByName.clear();
    mBindingTypes.clear();
    mStructArguments.clear();
    if (firstFailure != CL_SUCCESS) {
        throw KitError(
            FormatClError("Failed to release kernel #" + stringify(failedIndex), firstFailure));
    }
}

// Takes over the caller's reference to `program` without retaining it, so the caller must not
// release it as well. The new handle is stored even when releasing the old one fails, and that
// result is returned rather than thrown. Kernels and tables are left as they are.
cl_int AnalyzerProgram::ReplaceHandle(cl_program program) {
    cl_int result = CL_SUCCESS;
    if (mProgram != nullptr) {
        result = clReleaseProgram(mProgram);
    }
    mProgram = program;
    return result;
}

} // namespace Zavik::OpenCL::Tools
