// LlvmApi.h - the functions of LLVM's C interface the driver uses.
//
// They are taken with dlsym from a copy of LLVM that is already loaded (the compiler runtime's
// own, inside its private link-map namespace), never linked: a second copy of LLVM would double
// the cost of loading the driver.
#pragma once

#include <llvm-c/BitReader.h>
#include <llvm-c/BitWriter.h>
#include <llvm-c/Core.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>

#include <cstddef>

namespace Zavik::OpenCL::Driver {

// Every function of the interface in use, by its name without the "LLVM" prefix.
#define ZAVIKOCL_LLVM_FUNCTIONS(X)                                                                 \
    X(ContextCreate)                                                                               \
    X(ContextDispose)                                                                              \
    X(ContextSetDiagnosticHandler)                                                                 \
    X(CreateMemoryBufferWithMemoryRange)                                                           \
    X(DisposeMemoryBuffer)                                                                         \
    X(GetBufferStart)                                                                              \
    X(GetBufferSize)                                                                               \
    X(ParseBitcodeInContext2)                                                                      \
    X(DisposeModule)                                                                               \
    X(GetTarget)                                                                                   \
    X(PrintModuleToString)                                                                         \
    X(DisposeMessage)                                                                              \
    X(GetFirstFunction)                                                                            \
    X(GetNextFunction)                                                                             \
    X(DeleteFunction)                                                                              \
    X(GetFirstGlobal)                                                                              \
    X(GetNextGlobal)                                                                               \
    X(DeleteGlobal)                                                                                \
    X(IsDeclaration)                                                                               \
    X(GetLinkage)                                                                                  \
    X(GetFirstUse)                                                                                 \
    X(GetNextUse)                                                                                  \
    X(GetUser)                                                                                     \
    X(IsAConstant)                                                                                 \
    X(IsAGlobalValue)                                                                              \
    X(ReplaceAllUsesWith)                                                                          \
    X(GetPoison)                                                                                   \
    X(TypeOf)                                                                                      \
    X(GetStringAttributeAtIndex)                                                                   \
    X(GetStringAttributeValue)                                                                     \
    X(RemoveStringAttributeAtIndex)                                                                \
    X(CreateStringAttribute)                                                                       \
    X(AddAttributeAtIndex)                                                                         \
    X(GetModuleContext)                                                                            \
    X(GetGlobalParent)                                                                             \
    X(GetNamedGlobal)                                                                              \
    X(IsAInstruction)                                                                              \
    X(GetInstructionParent)                                                                        \
    X(GetBasicBlockParent)                                                                         \
    X(GetFunctionCallConv)                                                                         \
    X(SetFunctionCallConv)                                                                         \
    X(GlobalGetValueType)                                                                          \
    X(AddFunction)                                                                                 \
    X(GetValueName2)                                                                               \
    X(SetValueName2)                                                                               \
    X(WriteBitcodeToMemoryBuffer)                                                                  \
    X(GetTargetFromTriple)                                                                         \
    X(CreateTargetMachine)                                                                         \
    X(DisposeTargetMachine)                                                                        \
    X(TargetMachineEmitToMemoryBuffer)                                                             \
    X(InitializeX86TargetInfo)                                                                     \
    X(InitializeX86Target)                                                                         \
    X(InitializeX86TargetMC)                                                                       \
    X(InitializeX86AsmPrinter)                                                                     \
    X(InitializeX86AsmParser)

// Holds a table of LLVM C function pointers filled at run time, and an owner for a module parsed
// through that table. load must succeed before any pointer is called; it either fills the whole
// table and registers the x86 target, or leaves every pointer null and ready() false.
// BitcodeModule checks ready() itself, so building one on an unloaded table simply gives no
// module. Each BitcodeModule keeps a reference to the table it was built with and calls its
// dispose functions at the end, so the table has to stay loaded and in place for that long.
struct LlvmApi {
// Each member takes its exact type from LLVM's own header. decltype does not evaluate its operand,
// so naming the function here creates no reference for the linker to resolve. For ContextCreate
// this gives a pointer of the type of &LLVMContextCreate, and load looks up the symbol
// "LLVMContextCreate" for it.
#define ZAVIKOCL_LLVM_MEMBER(name) decltype(&LLVM##name) name = nullptr;
    // The same list drives the lookups in load, so a name added there gains both its member and
    // its lookup. It also becomes a requirement: a library without that symbol makes load fail as
    // a whole.
    ZAVIKOCL_LLVM_FUNCTIONS(ZAVIKOCL_LLVM_MEMBER)
#undef ZAVIKOCL_LLVM_MEMBER

    // Takes every function from the loaded library (a dlopen/dlmopen handle) and sets the x86
    // target up for code generation. False, and nothing usable, when one of them is missing.
    bool load(void* library);
    // Test this before calling through any of the pointers; while it is false they may be null.
    bool ready() const { return m_ready; }

private:
    // Set only as the last step of load, after the target is registered, and cleared when load
    // starts, so a failed second load does not leave an earlier true behind.
    bool m_ready = false;
};

// A module read from bitcode into a context of its own, disposed of with this object. Unreadable
// bitcode gives no module (and never ends the process, as LLVM's default diagnostic handler
// would).
class BitcodeModule {
public:
    // The buffer made here refers to the caller's bytes without copying them, so `data` must stay
    // valid and unchanged for the life of this object. Null data or a table that is not ready
    // leaves all three handles null.
    BitcodeModule(const LlvmApi& llvm, const unsigned char* data, size_t size);
    // Disposes of the module first, then the buffer, then the context: a module belongs to its
    // context and must go before it. Handles that were never made are skipped, so an object that
    // got no module is destroyed the same way.
    ~BitcodeModule();
    // The handles have a single owner; a copy would dispose of the same module, buffer and context
    // a second time. With copying deleted and no move declared, the object cannot be moved either.
    BitcodeModule(const BitcodeModule&) = delete;
    BitcodeModule& operator=(const BitcodeModule&) = delete;

    // Null when the bitcode could not be parsed, so check it before use. The module stays owned by
    // this object: callers must neither dispose of it nor keep it longer.
    LLVMModuleRef get() const { return m_module; }
    // Can be non-null while get() is null, since the context is made before the parse. It says
    // nothing about whether the bitcode was readable.
    LLVMContextRef context() const { return m_context; }

private:
    // A reference, not a copy: the destructor calls through it, so the table must outlive this
    // object.
    const LlvmApi& m_llvm;
    LLVMContextRef m_context = nullptr;
    // Kept until destruction rather than freed after the parse, which does not take ownership of
    // it.
    LLVMMemoryBufferRef m_buffer = nullptr;
    // Set back to null when the parse reports failure, so the destructor never disposes of a
    // module that was not made.
    LLVMModuleRef m_module = nullptr;
};

} // namespace Zavik::OpenCL::Driver
