// ProgramBinary.cpp - the program binaries the driver accepts and what it takes out of them.
#include "ProgramBinary.h"

#include "CpuChoice.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace Zavik::OpenCL::Driver {

namespace {

// Sorts program binaries by their leading bytes and moves LLVM modules in and out of the formats
// that carry them. classifyProgramBinary hands compiled binaries on as they are and sends bitcode,
// bare or from a container, to checkModule, which reads the whole module. In the other direction,
// rebuildableModule prepares a built module and containerOf puts the long header before it.
// moduleMadeOnThisProcessor chains moduleOfCompiledBinary, a check of target and processor, and
// rebuildableModule. Views point into the caller's bytes, which must outlive them, while the
// returned vectors own copies.
constexpr unsigned char kBitcodeMagic[] = {'B', 'C', 0xC0, 0xDE};
constexpr unsigned char kBitcodeWrapperMagic[] = {0xDE, 0xC0, 0x17, 0x0B};
constexpr unsigned char kContainerMagic[] = {'C', 'L', 'P', 'C'};
// Compared with sizeof, so the terminating NUL is part of the magic: eight bytes must match, not
// seven.
constexpr char kCompiledMagic[] = "poclbin";
// The bytes after the size field of both container headers.
constexpr unsigned char kContainerTail[] = {1, 1, 0, 0, 0, 1};
// Both headers have their size field at offset 16 and the tail right after it: 16 + 8 + 6 = 30
// bytes with a 64-bit size, 16 + 4 + 6 = 26 with a 32-bit one.
constexpr size_t kLongHeader = 30;
constexpr size_t kShortHeader = 26;
constexpr char kModuleEntry[] = "/program.bc";

// Starts at the highest byte and shifts each lower one in, so neither host byte order nor
// alignment matters: the bytes 34 12 give 0x12, then 0x1234. The width may be at most 8, and the
// caller makes sure that many bytes are there.
uint64_t readLittleEndian(const unsigned char* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The size is tested first, so that memcmp does not read past the end of a short input.
bool hasPrefix(const unsigned char* data, size_t size, const void* prefix, size_t length) {
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// The kind keeps its default, Refused, and data stays null; only the reason is filled in.
ProgramBinaryView refuse(std::string reason) {
    ProgramBinaryView view;
    view.reason = std::move(reason);
    return view;
}

// A header is taken only when its size field matches the bytes that follow it exactly.
bool containerPayload(const unsigned char* data, size_t size, size_t header, size_t sizeWidth,
                      const unsigned char*& payload, size_t& payloadSize) {
    // A header with nothing behind it is refused too. Past this test the size field and the tail
    // lie inside the data and the subtraction below cannot wrap.
    if (size <= header) {
        return false;
    }
    const size_t bitcodeSize = size - header;
    const size_t tail = 16 + sizeWidth;
    // The size field counts the six tail bytes as well as the module. For 100 bytes of bitcode it
    // must hold 106, in a file of 130 bytes with the long header or 126 with the short one.
    if (readLittleEndian(data + 16, sizeWidth) != bitcodeSize + sizeof kContainerTail ||
        std::memcmp(data + tail, kContainerTail, sizeof kContainerTail) != 0) {
        return false;
    }
    payload = data + header;
    payloadSize = bitcodeSize;
    return true;
}

// The cheap test of the magic comes first, so bytes that are not bitcode get that reason even when
// the LLVM library is unavailable. The view returned on success covers the bytes passed in; for a
// container that is the payload without its header.
ProgramBinaryView checkModule(const LlvmApi& llvm, const unsigned char* data, size_t size) {
    if (!isLlvmBitcode(data, size)) {
        return refuse("not LLVM bitcode");
    }
    if (!llvm.ready()) {
        return refuse("LLVM bitcode cannot be checked: the LLVM library is unavailable");
    }
    // The whole module is read: the compiler underneath is not trusted with damaged bitcode.
    const BitcodeModule module(llvm, data, size);
    if (!module.get()) {
        return refuse("unreadable LLVM bitcode");
    }
    const std::string triple = llvm.GetTarget(module.get());
    if (!isTriple64Bit(triple)) {
        return refuse("LLVM bitcode for a 32-bit target (" + triple + ")");
    }
    ProgramBinaryView view;
    view.kind = BinaryKind::Bitcode;
    view.data = data;
    view.size = size;
    return view;
}

// The variables the compiler fills in for each launch; its work-item functions read them.
const char* const kLaunchContext[] = {"_local_id_x",
                                      "_local_id_y",
                                      "_local_id_z",
                                      "_group_id_x",
                                      "_group_id_y",
                                      "_group_id_z",
                                      "_global_offset_x",
                                      "_global_offset_y",
                                      "_global_offset_z",
                                      "_local_size_x",
                                      "_local_size_y",
                                      "_local_size_z",
                                      "_num_groups_x",
                                      "_num_groups_y",
                                      "_num_groups_z",
                                      "_work_dim",
                                      "_printf_buffer",
                                      "_printf_buffer_capacity",
                                      "_printf_buffer_position"};

// Adds the functions whose code uses `value`, directly or through constant expressions.
void addFunctionsUsing(const LlvmApi& llvm, LLVMValueRef value, std::set<LLVMValueRef>& functions) {
    // Instructions lead through their basic block to the function. A constant expression belongs
    // to no function, so its own users are followed in turn. Global values end the walk: a
    // variable whose initializer mentions `value` does not make the functions using that variable
    // count.
    for (LLVMUseRef use = llvm.GetFirstUse(value); use; use = llvm.GetNextUse(use)) {
        LLVMValueRef user = llvm.GetUser(use);
        if (llvm.IsAInstruction(user)) {
            // The set keeps a function with several uses once, which matters because
            // rebuildableModule deletes the functions collected here and must not meet one twice.
            functions.insert(llvm.GetBasicBlockParent(llvm.GetInstructionParent(user)));
        } else if (llvm.IsAConstant(user) && !llvm.IsAGlobalValue(user)) {
            addFunctionsUsing(llvm, user, functions);
        }
    }
}

// Replaces the function's definition by a declaration of the same name and type.
void keepOnlyDeclaration(const LlvmApi& llvm, LLVMModuleRef module, LLVMValueRef function) {
    size_t length = 0;
    const char* name = llvm.GetValueName2(function, &length);
    // The name is copied because its storage belongs to the function, which is deleted before the
    // name is used again.
    const std::string kept(name, length);
    // The old function still holds its name, so the declaration starts under a temporary one: `f`
    // is first replaced by `f.declaration`, which is renamed to `f` once the old function is gone.
    LLVMValueRef declaration = llvm.AddFunction(module, (kept + ".declaration").c_str(),
                                                llvm.GlobalGetValueType(function));
    // LLVM treats a call whose convention differs from the callee's as undefined behaviour, so the
    // declaration must take over the convention the existing calls use.
    llvm.SetFunctionCallConv(declaration, llvm.GetFunctionCallConv(function));
    // Uses must move before the deletion, as a function that is still referenced cannot be
    // deleted.
    llvm.ReplaceAllUsesWith(function, declaration);
    llvm.DeleteFunction(function);
    llvm.SetValueName2(declaration, kept.data(), kept.size());
}

} // namespace

bool isLlvmBitcode(const unsigned char* data, size_t size) {
    return hasPrefix(data, size, kBitcodeMagic, sizeof kBitcodeMagic) ||
           hasPrefix(data, size, kBitcodeWrapperMagic, sizeof kBitcodeWrapperMagic);
}

bool isTriple64Bit(const std::string& triple) {
    // The architectures whose pointers are 64 bits wide, by the names (and the usual other
    // spellings) LLVM's triples give them.
    static const char* const kArchitectures[] = {
        "x86_64",        "x86_64h", "amd64",     "spir64",      "spirv64", "aarch64",
        "aarch64_be",    "arm64",   "amdgcn",    "amdil64",     "hsail64", "nvptx64",
        "ppc64",         "ppc64le", "powerpc64", "powerpc64le", "riscv64", "mips64",
        "mips64el",      "sparcv9", "sparc64",   "s390x",       "systemz", "bpf",
        "bpfel",         "bpfeb",   "le64",      "loongarch64", "wasm64",  "ve",
        "renderscript64"};
    // The architecture is the text before the first dash, or the whole triple when there is none:
    // "x86_64-pc-linux-gnu" gives "x86_64". It must equal a listed name in full, so "spir" does
    // not pass for "spir64", and an empty triple matches nothing.
    const std::string arch = triple.substr(0, triple.find('-'));
    for (const char* name : kArchitectures) {
        if (arch == name) {
            return true;
        }
    }
    return false;
}

ProgramBinaryView classifyProgramBinary(const LlvmApi& llvm, const unsigned char* data,
                                        size_t size) {
    if (!data || size == 0) {
        return refuse("empty binary");
    }
    if (hasPrefix(data, size, kCompiledMagic, sizeof kCompiledMagic)) {
        ProgramBinaryView view;
        view.kind = BinaryKind::Compiled;
        view.data = data;
        view.size = size;
        return view;
    }
    if (hasPrefix(data, size, kContainerMagic, sizeof kContainerMagic)) {
        const unsigned char* payload = nullptr;
        size_t payloadSize = 0;
        // The two layouts share their magic, so the size field and tail decide between them. A
        // failed attempt leaves the payload variables untouched for the next one.
        if (containerPayload(data, size, kLongHeader, 8, payload, payloadSize) ||
            containerPayload(data, size, kShortHeader, 4, payload, payloadSize)) {
            ProgramBinaryView view = checkModule(llvm, payload, payloadSize);
            // A refused payload must not be marked executable, so the flag follows the outcome of
            // checkModule.
            view.executable = view.kind == BinaryKind::Bitcode;
            return view;
        }
        return refuse("damaged container header");
    }
    return checkModule(llvm, data, size);
}

std::vector<unsigned char> containerOf(const unsigned char* bitcode, size_t size) {
    // The magic, the three version fields (32, 16 and 16 bits: 1, 1, 1), a reserved 32-bit zero,
    // the 64-bit size of what follows it, then kContainerTail and the module.
    std::vector<unsigned char> out(kLongHeader);
    std::memcpy(out.data(), kContainerMagic, sizeof kContainerMagic);
    out[4] = 1;
    out[8] = 1;
    out[10] = 1;
    // The length includes the tail, as containerPayload expects. For a module of 100 bytes it is
    // 106, so byte 16 becomes 0x6A, bytes 17 to 23 stay zero and the result has 130 bytes.
    const uint64_t length = size + sizeof kContainerTail;
    for (size_t i = 0; i < 8; ++i) {
        out[16 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    std::memcpy(out.data() + 24, kContainerTail, sizeof kContainerTail);
    out.insert(out.end(), bitcode, bitcode + size);
    return out;
}

std::vector<unsigned char> rebuildableModule(const LlvmApi& llvm, const unsigned char* bitcode,
                                             size_t size) {
    const BitcodeModule module(llvm, bitcode, size);
    if (!module.get()) {
        return {};
    }
    // All readers are collected before the first one is replaced, because deleting a function
    // changes the use lists that addFunctionsUsing walks.
    std::set<LLVMValueRef> readers;
    for (const char* name : kLaunchContext) {
        if (LLVMValueRef variable = llvm.GetNamedGlobal(module.get(), name)) {
            addFunctionsUsing(llvm, variable, readers);
        }
    }
    for (LLVMValueRef function : readers) {
        // A kernel that reads one of these variables itself keeps its body.
        if (llvm.GetFunctionCallConv(function) != LLVMSPIRKERNELCallConv) {
            keepOnlyDeclaration(llvm, module.get(), function);
        }
    }
    LLVMMemoryBufferRef written = llvm.WriteBitcodeToMemoryBuffer(module.get());
    const auto* start = reinterpret_cast<const unsigned char*>(llvm.GetBufferStart(written));
    // The bytes are copied out before the buffer that holds them is disposed of.
    std::vector<unsigned char> bytes(start, start + llvm.GetBufferSize(written));
    llvm.DisposeMemoryBuffer(written);
    return bytes;
}

ProgramBinaryView moduleOfCompiledBinary(const unsigned char* data, size_t size) {
    // The compiled binary is a list of named entries: 32-bit name length, name, 32-bit content
    // length, content. The module is the entry named kModuleEntry.
    const size_t nameLength = sizeof kModuleEntry - 1;
    if (!hasPrefix(data, size, kCompiledMagic, sizeof kCompiledMagic)) {
        return {};
    }
    // Searches every offset for the name instead of walking the entries. It starts at 4 so that
    // the length field before the name can be read, and the bound keeps the content length after
    // it in range.
    for (size_t at = 4; at + nameLength + 4 <= size; ++at) {
        // The stored length must be 11, the length of "/program.bc", so a longer name that merely
        // ends in it is passed over.
        if (std::memcmp(data + at, kModuleEntry, nameLength) != 0 ||
            readLittleEndian(data + at - 4, 4) != nameLength) {
            continue;
        }
        const size_t contentAt = at + nameLength + 4;
        const uint64_t length = readLittleEndian(data + at + nameLength, 4);
        // The loop's bound keeps contentAt within size, so the subtraction cannot wrap. The first
        // matching entry decides: if its content is cut short or is not bitcode, the search ends
        // with an empty view.
        if (length > size - contentAt || !isLlvmBitcode(data + contentAt, length)) {
            return {};
        }
        ProgramBinaryView view;
        view.kind = BinaryKind::Bitcode;
        view.data = data + contentAt;
        view.size = length;
        return view;
    }
    return {};
}

std::vector<unsigned char> moduleMadeOnThisProcessor(const LlvmApi& llvm, const unsigned char* data,
                                                     size_t size) {
    const ProgramBinaryView view = moduleOfCompiledBinary(data, size);
    if (view.kind != BinaryKind::Bitcode || !llvm.ready()) {
        return {};
    }
    {
        // The block ends this module's life before rebuildableModule reads the same bytes again.
        const BitcodeModule module(llvm, view.data, view.size);
        if (!module.get() || std::string(llvm.GetTarget(module.get())).rfind("x86_64", 0) != 0) {
            return {};
        }
        // Every function that names a processor names one whose code this processor runs.
        static const std::string kCpuKey = "target-cpu";
        bool named = false;
        for (LLVMValueRef function = llvm.GetFirstFunction(module.get()); function;
             function = llvm.GetNextFunction(function)) {
            LLVMAttributeRef cpu = llvm.GetStringAttributeAtIndex(
                function, LLVMAttributeFunctionIndex, kCpuKey.c_str(),
                static_cast<unsigned>(kCpuKey.size()));
            if (!cpu) {
                continue;
            }
            unsigned length = 0;
            const char* value = llvm.GetStringAttributeValue(cpu, &length);
            // One function made for a processor whose code cannot run here rules out the whole
            // module; functions without the attribute have no say.
            if (!hostRunsCodeFor(std::string(value, length))) {
                return {};
            }
            named = true;
        }
        // With no processor named anywhere, nothing shows what the code was made for, so the
        // module is turned down.
        if (!named) {
            return {};
        }
    }
    return rebuildableModule(llvm, view.data, view.size);
}

} // namespace Zavik::OpenCL::Driver
