// VornakTypedVariable.cpp - the shared part of every typed array: type text, factory, buffer
// limit and the choice of value source.
#include "typedvalues/VornakTypedVariable.h"

#include "TypedArrayFamilies.h"
#include "ValueText.h"
#include "typedvalues/BuiltInType.h"
#include "typedvalues/TypedArray.h"

#include "common/HostFiles.h"
#include "common/KitError.h"
#include "common/Stringify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// The largest values file read: far beyond the text of the largest array (its rows may carry
// columns that are skipped), yet a bound.
constexpr uint64_t kMaxValuesFileBytes = uint64_t(64) << 30;

// The innermost live check of this thread, or null; the others hang behind it through mOuter.
thread_local DumpWriteCheck* t_dumpWriteCheck = nullptr;

} // namespace

// Each check remembers the one it covers and the destructor puts that one back, so checks must end
// on the thread that made them and in reverse order of creation.
DumpWriteCheck::DumpWriteCheck(std::function<void()> check)
    : mCheck(std::move(check)), mOuter(t_dumpWriteCheck) {
    t_dumpWriteCheck = this;
}

DumpWriteCheck::~DumpWriteCheck() {
    t_dumpWriteCheck = mOuter;
}

void DumpWriteCheck::AfterBlock() {
    // Only the innermost check is called, without a walk along mOuter. An inner check with an
    // empty function therefore silences the outer one while it lives.
    if (t_dumpWriteCheck != nullptr && t_dumpWriteCheck->mCheck) {
        t_dumpWriteCheck->mCheck();
    }
}

// Both values are shared by all arrays of the process and hold these defaults until
// SetBufferMaxMemAllocSize stores others.
std::atomic<uint64_t> VornakTypedVariable::mBufferMaxMemAllocSize{0};
std::atomic<uint64_t> VornakTypedVariable::mCLDeviceType{CL_DEVICE_TYPE_CPU};

VornakTypedVariable::VornakTypedVariable(const std::string& typeText, EVornakPrimitives primitive,
                                         unsigned width)
    : mBasicType(primitive), mWidth(width), mTypeText(typeText) {}

namespace {

// Read in both directions: BreakTypeToParts looks up a primitive by name, ConversionTypeName a
// name by primitive. VORNAK_STRUCT has no entry, which makes it the answer for texts that match
// nothing.
const struct {
    const char* name;
    EVornakPrimitives primitive;
} kBaseNames[] = {{"uchar", VORNAK_UCHAR},   {"char", VORNAK_CHAR},   {"ushort", VORNAK_USHORT},
                  {"short", VORNAK_SHORT},   {"ulong", VORNAK_ULONG}, {"long", VORNAK_LONG},
                  {"uint", VORNAK_UINT},     {"int", VORNAK_INT},     {"float", VORNAK_FLOAT},
                  {"double", VORNAK_DOUBLE}, {"half", VORNAK_HALF}};

} // namespace

// The type text is used only when it reads as the primitive the array was made with. Otherwise the
// primitive decides: a text that is no built-in type, on a VORNAK_FLOAT array, gives "float",
// without the width.
std::string VornakTypedVariable::ConversionTypeName() const {
    EVornakPrimitives textPrimitive = VORNAK_STRUCT;
    unsigned textWidth = 0;
    BreakTypeToParts(mTypeText, textPrimitive, textWidth);
    if (textPrimitive == mBasicType) {
        return BuiltInTypeName(mTypeText);
    }
    for (const auto& entry : kBaseNames) {
        if (entry.primitive == mBasicType) {
            return entry.name;
        }
    }
    return mTypeText;
}

void VornakTypedVariable::BreakTypeToParts(const std::string& typeText,
                                           EVornakPrimitives& primitive, unsigned& width) {
    // Both outputs are set before the text is read, so an unknown type leaves VORNAK_STRUCT and
    // width 1 rather than the caller's old values.
    primitive = VORNAK_STRUCT;
    width = 1;
    BuiltInType builtIn;
    if (!ReadBuiltInType(typeText, builtIn)) {
        return;
    }
    for (const auto& entry : kBaseNames) {
        if (builtIn.element == entry.name) {
            primitive = entry.primitive;
            width = builtIn.width;
            return;
        }
    }
}

// Returns true with the content of a raw file in `bytes`, and false, with `bytes` untouched, for a
// value list or a .csv file. A longer file is cut at `limit` without an error and a shorter one
// gives fewer bytes, so the caller has to compare sizes.
bool VornakTypedVariable::ReadRawValuesFile(const std::string& source, uint64_t limit,
                                            std::vector<char>& bytes) {
    std::string why;
    int error = 0;
    const int file = OpenRegularFile(source, kMaxValuesFileBytes, why, error);
    if (file < 0 && error != 0) {
        return false; // a value list
    }
    // A negative descriptor with error 0 is a refusal explained by `why`; taking the source for a
    // value list here would hide that reason.
    if (file < 0) {
        throw KitError("Cannot read the values file " + source + ": " + why);
    }
    if (FileExtension(source) == ".csv") {
        close(file);
        return false;
    }
    bytes.clear();
    char block[1 << 16];
    while (bytes.size() < limit) {
        // The last block is trimmed to the limit: with 100000 and full reads, 65536 bytes come
        // first and then 34464.
        const uint64_t want = std::min<uint64_t>(sizeof block, limit - bytes.size());
        const ssize_t got = read(file, block, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // errno is saved first because close may change it.
            const int code = errno;
            close(file);
            throw KitError("Cannot read the values file " + source + ": " + std::strerror(code));
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    close(file);
    return true;
}

void VornakTypedVariable::SetBufferMaxMemAllocSize(uint64_t maxAllocBytes, uint64_t deviceType) {
    mBufferMaxMemAllocSize = maxAllocBytes;
    mCLDeviceType = deviceType;
}

// This version sets no argument and always reports an error status.
cl_int VornakTypedVariable::SetKernelArg(cl_kernel&, unsigned) {
    return CL_INVALID_KERNEL_ARGS;
}

namespace {

using ArrayPtr = std::unique_ptr<VornakTypedVariable>;

// Holds references to the strings passed to Create, so it must not be kept beyond that call.
struct ArrayArgs {
    const std::string& typeText;
    EVornakPrimitives primitive;
    unsigned count;
    const std::string& memFlags;
    const std::string& addressQualifier;
    const std::string& accessQualifier;
    ERYXArgIOMode ioMode;
};

template <typename T, typename E, unsigned N> ArrayPtr make(const ArrayArgs& a) {
    return std::make_unique<TypedArray<T, E, N>>(a.typeText, a.primitive, a.count, a.memFlags,
                                                 a.addressQualifier, a.accessQualifier, a.ioMode);
}

// The array of one component family at `width`; null for a width the family does not have.
template <typename T1, typename E, typename V2, typename V4, typename V8, typename V16>
ArrayPtr makeOfWidth(unsigned width, const ArrayArgs& a) {
    switch (width) {
    case 1:
        return make<T1, E, 1>(a);
    case 2:
        return make<V2, E, 2>(a);
    case 3:
        // Three components are stored in the four-component type, as OpenCL lays them out; N stays
        // 3, so the fourth lane is padding.
        return make<V4, E, 3>(a);
    case 4:
        return make<V4, E, 4>(a);
    case 8:
        return make<V8, E, 8>(a);
    case 16:
        return make<V16, E, 16>(a);
    default:
        return nullptr;
    }
}

// The family list expands to one case per component type, and ## builds the vector names: a CL of
// cl_int gives cl_int2 up to cl_int16. Null means there is no such array, which Create turns into
// an error.
ArrayPtr makeArray(EVornakPrimitives primitive, unsigned width, const ArrayArgs& a) {
#define VORNAK_FAMILY_CASE(P, T1, E, CL)                                                           \
    case P:                                                                                        \
        return makeOfWidth<T1, E, CL##2, CL##4, CL##8, CL##16>(width, a);
    switch (primitive) {
        VORNAK_TYPED_ARRAY_FAMILIES(VORNAK_FAMILY_CASE)
    case VORNAK_HALF:
        // Half values are scalars only.
        return width == 1 ? make<unsigned short, float, 1>(a) : nullptr;
    default:
        return nullptr;
    }
#undef VORNAK_FAMILY_CASE
}

} // namespace

// The widths here must match those of makeOfWidth, and half must stay scalar in both. A result of
// 0 means that no array exists for the pair.
uint64_t VornakTypedVariable::ElementBytes(EVornakPrimitives primitive, unsigned width) {
    if (width != 1 && width != 2 && width != 3 && width != 4 && width != 8 && width != 16) {
        return 0;
    }
    uint64_t component = 0;
#define VORNAK_FAMILY_SIZE(P, T1, E, CL)                                                           \
    case P:                                                                                        \
        component = sizeof(T1);                                                                    \
        break;
    switch (primitive) {
        VORNAK_TYPED_ARRAY_FAMILIES(VORNAK_FAMILY_SIZE)
    case VORNAK_HALF:
        return width == 1 ? sizeof(unsigned short) : 0;
    default:
        return 0;
    }
#undef VORNAK_FAMILY_SIZE
    // Width 3 counts as 4 because of the pad lane: int3 takes 4 * 4 = 16 bytes, the same as int4.
    return component * (width == 3 ? 4 : width);
}

VornakTypedVariable*
VornakTypedVariable::Create(const std::string& name, const std::string& typeText, unsigned count,
                            EVornakPrimitives primitive, unsigned width,
                            const std::string& memFlags, const std::string& addressQualifier,
                            const std::string& accessQualifier, ERYXArgIOMode ioMode) {
    const std::string prefix = "Failed to allocate memory for '" + name + "' - ";
    const unsigned basic = static_cast<unsigned>(primitive);
    // The test relies on VORNAK_STRUCT being the highest valid value; as unsigned, a negative
    // value is refused too.
    if (basic > VORNAK_STRUCT) {
        throw KitError(prefix + "Invalid arguments");
    }
    // A struct is no error here: the caller gets null and has to check for it.
    if (primitive == VORNAK_STRUCT) {
        return nullptr;
    }
    ArrayPtr array;
    try {
        array = makeArray(
            primitive, width,
            {typeText, primitive, count, memFlags, addressQualifier, accessQualifier, ioMode});
    } catch (const KitError& text) {
        throw KitError(prefix + text.text());
    } catch (const std::exception& e) {
        throw KitError(prefix + e.what());
    }
    if (!array) {
        throw KitError(prefix + "Invalid arguments");
    }
    // Ownership passes to the caller, who must delete the array.
    return array.release();
}

void VornakTypedVariable::Initialize(const std::string& source, bool randomize, bool zeroAll,
                                     unsigned skip) {
    // Both flags win over the source, which is then not even looked at.
    if (randomize || zeroAll || source.empty()) {
        InitValues(std::string(), randomize, zeroAll, false);
        return;
    }
    std::string why;
    int error = 0;
    const int file = OpenRegularFile(source, kMaxValuesFileBytes, why, error);
    if (file < 0 && error != 0) {
        // Not a file: the text is a value list.
        InitializeFromList(SplitAtCommas(source, false), skip);
        return;
    }
    if (file < 0) {
        throw KitError("Cannot read the values file " + source + ": " + why);
    }
    // The file was opened only to tell what the source is; the calls below get its name, not the
    // descriptor.
    close(file);
    // The comparison is case-sensitive, so "a.CSV" is read as raw bytes. `skip` has no effect on
    // raw files.
    if (FileExtension(source) != ".csv") {
        InitValues(source, false, false, true);
        return;
    }
    InitValuesFromCsv(source, skip);
}

// Passes on the components of one element at most. `skip` counts components, not elements, and
// empty ones count for nothing: with mWidth 2 and skip 1, the list 7,,8,9,10 gives "8,9". A list
// that runs out early is passed on short, possibly as an empty text.
void VornakTypedVariable::InitializeFromList(const std::vector<std::string>& components,
                                             unsigned skip) {
    std::string element;
    unsigned taken = 0;
    for (const std::string& component : components) {
        if (component.empty()) {
            continue;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        if (taken == mWidth) {
            break;
        }
        element += (taken++ == 0 ? "" : ",") + component;
    }
    InitValues(element, false, false, false);
}

std::vector<std::string> VornakTypedVariable::SplitValueList(const std::string& list) {
    // Empty fields are kept here, unlike in Initialize: "1,,2" gives three fields, not two.
    return SplitAtCommas(list, true);
}

} // namespace Zavik::OpenCL::Tools
