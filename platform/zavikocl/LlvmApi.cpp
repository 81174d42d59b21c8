// LlvmApi.cpp - the functions of LLVM's C interface the driver uses.
#include "LlvmApi.h"

#include <dlfcn.h>

namespace Zavik::OpenCL::Driver {

bool LlvmApi::load(void* library) {
    m_ready = false;
    if (!library) {
        return false;
    }
    bool complete = true;
#define ZAVIKOCL_LLVM_RESOLVE(name)                                                                \
    name = reinterpret_cast<decltype(name)>(dlsym(library, "LLVM" #name));                         \
    complete = complete && name != nullptr;
    ZAVIKOCL_LLVM_FUNCTIONS(ZAVIKOCL_LLVM_RESOLVE)
#undef ZAVIKOCL_LLVM_RESOLVE
    if (!complete) {
        *this = LlvmApi();
        return false;
    }
    // Registering the target again is harmless when the library's user has done so already.
    InitializeX86TargetInfo();
    InitializeX86Target();
    InitializeX86TargetMC();
    InitializeX86AsmPrinter();
    InitializeX86AsmParser();
    m_ready = true;
    return true;
}

namespace {

// Problems with the bitcode show as a missing module; nothing is printed.
void ignoreDiagnostic(LLVMDiagnosticInfoRef, void*) {}

} // namespace

BitcodeModule::BitcodeModule(const LlvmApi& llvm, const unsigned char* data, size_t size)
    : m_llvm(llvm) {
    if (!llvm.ready() || !data) {
        return;
    }
    m_context = llvm.ContextCreate();
    llvm.ContextSetDiagnosticHandler(m_context, &ignoreDiagnostic, nullptr);
    m_buffer = llvm.CreateMemoryBufferWithMemoryRange(reinterpret_cast<const char*>(data), size,
                                                      "program.bc", 0);
    if (llvm.ParseBitcodeInContext2(m_context, m_buffer, &m_module)) {
        m_module = nullptr;
    }
}

BitcodeModule::~BitcodeModule() {
    if (m_module) {
        m_llvm.DisposeModule(m_module);
    }
    if (m_buffer) {
        m_llvm.DisposeMemoryBuffer(m_buffer);
    }
    if (m_context) {
        m_llvm.ContextDispose(m_context);
    }
}

} // namespace Zavik::OpenCL::Driver
