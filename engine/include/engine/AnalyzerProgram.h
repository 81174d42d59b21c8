// AnalyzerProgram.h - the analyzer's program: its build, its kernels by name, the types their
// arguments bind as and the kernel-cache text the workbench reads.
#pragma once

#include "engine/CompiledStruct.h"

#include <CL/cl.h>

#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class AnalyzerProgram {
public:
    AnalyzerProgram() = default;
    ~AnalyzerProgram();
    AnalyzerProgram(const AnalyzerProgram&) = delete;
    AnalyzerProgram& operator=(const AnalyzerProgram&) = delete;

    cl_program Handle() const { return mProgram; }
    // Makes the program of `source` in `context`; throws the text naming the failure (also when
    // the context has no devices to build for).
    void Create(cl_context context, const std::string& source, bool haveDevices);
    // Builds it for `device`; false with the build log when the build fails.
    bool Build(cl_device_id device, const std::string& options, std::string& log);
    // The kernels of the program just built, and their names (also those of the kernels with
    // their argument information when the device gives it).
    void CreateKernels(bool kernelInfo);
    // Fills the binding types and struct arguments of the kernels from the LLVM text the build
    // dumped (nothing when the text is empty). `selected` names the selected kernel in the texts
    // of failures, here and in UpdateKernelCache.
    void ResolveBindingTypes(const std::string& llvmText, const std::string& selected);
    void UpdateKernelCache(std::string& cacheText, const std::string& selected) const;

    void KernelNames(std::vector<std::string>& names) const;
    // The kernel of a name, null without one; InfoKernel: the one with argument information.
    cl_kernel* Kernel(const std::string& name) const;
    cl_kernel* InfoKernel(const std::string& name) const;
    // The types the arguments of `kernel` bind as, where one differs from the type as written
    // (an argument declared through a typedef of a built-in type); empty otherwise.
    std::vector<std::string> BindingTypes(const std::string& kernel) const;
    // The compiled struct of each struct parameter of `kernel`, null when it has none.
    const std::vector<CompiledStructPtr>* StructArguments(const std::string& kernel) const;

    // Releases the program and every kernel, the latter even when one is refused; throws the
    // first refusal.
    void Release();
    // Releases the program handle alone (its kernels keep it alive) and takes `program` in its
    // place: for a program built another way over the same source.
    cl_int ReplaceHandle(cl_program program);

    static std::string BuildFailLog(cl_program program, cl_device_id device);
    // `selected` names the selected kernel in the failure's text.
    static cl_uint NumberOfArguments(cl_kernel* kernel, const std::string& selected);
    static void ArgumentDetails(cl_kernel* kernel, unsigned int index, std::string& name,
                                cl_uint& addressQualifier, cl_uint& accessQualifier,
                                std::string& typeName);
    // A kernel whose list in `bindingTypes` is not empty gets it as a sixth field: the type each
    // argument binds as (see KernelArgTypes.h). Readers that know five fields ignore it.
    static void BuildCacheMsg(const std::vector<std::string>& kernels,
                              const std::vector<std::vector<std::string>>& argNames,
                              const std::vector<std::vector<std::string>>& argTypes,
                              const std::vector<std::vector<std::string>>& addressWords,
                              const std::vector<std::vector<std::string>>& accessWords,
                              std::string& cacheText,
                              const std::vector<std::vector<std::string>>& bindingTypes = {});

private:
    // Per kernel, in name order, the texts of its arguments as the runtime reports them: names,
    // type names, address and access words.
    struct KernelTexts {
        std::vector<std::string> kernels;
        std::vector<std::vector<std::string>> names, types, addressWords, accessWords;
    };
    KernelTexts ReadKernelTexts(const std::string& selected) const;

    cl_program mProgram = nullptr;
    std::vector<cl_kernel> mKernels;
    std::map<std::string, cl_kernel*> mKernelsByName;
    std::map<std::string, cl_kernel*> mInfoKernelsByName;
    // Per kernel, the types its arguments bind as, for kernels where one differs from the type
    // as written; emptied by every build.
    std::map<std::string, std::vector<std::string>> mBindingTypes;
    // Per kernel, the compiled struct of each struct parameter (ReadKernelStructArguments), from
    // the same build; emptied by every build.
    std::map<std::string, std::vector<CompiledStructPtr>> mStructArguments;
};

} // namespace Zavik::OpenCL::Tools
