#pragma once

// Program binaries of the debugged kernel and their conversion to and from LLVM modules. A
// session receives the program in the container its driver understands, the splitter rewrites the
// LLVM module inside, and the rewritten module goes back into the same kind of container.
//
// Every length and offset of a container is checked against the bytes given: a short or
// inconsistent container yields no module and no bitcode, never a read beyond its end.

#include <cstdint>
#include <memory>
#include <string>

namespace llvm {
class LLVMContext;
class Module;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

// The container kind; it travels as a plain integer through the splitter.
enum DriverVersionType : int {
    DVT_CLPC_2013 = 0, // 30-byte CLPC header with a 64-bit size, then the bitcode
    DVT_CLPC = 1,      // 26-byte CLPC header with a 32-bit size, then the bitcode
    DVT_MURV_ELF = 2,  // ELF image with a build-options section and an LLVM object section
    DVT_RAW = 3        // the bare bitcode
};

constexpr int CLPC_HEADER_SIZE = 26;
constexpr int CLPC_2013_HEADER_SIZE = 30;

// The module as a binary in the container of `type`; `size` receives its length. Null for a type
// outside 0 to 3, when memory runs out, or for DVT_MURV_ELF when the last binary read was not an
// ELF image (size 0 then).
std::unique_ptr<char[]> module2oclBbinary(const llvm::Module& module, unsigned long& size,
                                          DriverVersionType type);

// The module that a binary of `size` bytes holds, created in `context`; null when the container
// is malformed or the bitcode does not parse. Remembers what the ELF writer needs of the binary
// (whether it was an ELF image and its build options). A type outside 0 to 3 is read as bare
// bitcode.
std::unique_ptr<llvm::Module> oclBinary2module(const char* binary, unsigned long size,
                                               DriverVersionType type, llvm::LLVMContext& context);

// Compose a CLPC header for a bitcode of `size` bytes in the process-wide header buffer and
// return its length (26 or 30). clpcHeader() is that buffer (30 bytes).
int createHeader(unsigned long size);
int createHeader_2013(unsigned long size);
const unsigned char* clpcHeader();

// The bitcode behind a 26-byte (skipHeader) or 30-byte (skipHeader3) CLPC header. `size` gives
// the binary's length and receives the bitcode length (the header's size field minus 6). Null
// (size 0) when the binary is shorter than the header, the size field is below 6, or the bitcode
// it announces runs past the binary's end.
const char* skipHeader(const char* binary, unsigned long& size);
const char* skipHeader3(const char* binary, unsigned long& size);

// An ELF container around `size` bytes of bitcode with the build options of the last binary
// read; `size` receives the image length. Null and size 0 when the last binary read was not an
// ELF image. An ELF image read without a build-options section gives empty build options.
std::unique_ptr<char[]> murvStoreBinary(const char* bitcode, unsigned long& size);

// A copy of the LLVM object section of an image of `size` bytes; `size` receives its length.
// Null and size 0 when the image is not a well-formed ELF image; an image without that section
// gives an empty array (size 0, not null).
std::unique_ptr<char[]> murvGetRawBinary(const char* image, unsigned long& size);

// The names of the ELF container's two data sections.
extern const char* const ELF_BUILD_OPTIONS_SECTION; // "BuildOptions"
extern const char* const ELF_LLVM_OBJECT_SECTION;   // "Zavik(R) OpenCL LLVM Object"

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
