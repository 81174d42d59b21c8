// ClTexts.cpp - OpenCL status codes, enumerations and bit sets as text, and back.
//
// Values are written as numbers rather than as the OpenCL header's macros: the build targets
// OpenCL 1.2 headers, and several names below (pipes, sRGB orders, SVM commands) belong to later
// versions or to extensions.
#include "common/ClTexts.h"
#include "common/KitError.h"

#include "common/Stringify.h"

#include <cstddef>
#include <cstdint>

namespace {

// Translates between OpenCL's numbers and their names by linear scans over constant tables of
// these pairs. Three kinds of lookup share the tables: a whole value to one name, a mask to the
// names of its set bits, and an exact name back to its value. The functions outside the namespace
// mostly just pick a table and what happens on no match: a fallback text, a zero or a thrown
// KitError. The value is 64 bits wide so that negative status codes and unsigned constants such as
// 0xFFFFFFFF both keep their sign and size. Nothing here changes at run time.
struct Named {
    int64_t value;
    const char* name;
};

// N is deduced from the array, so a table can grow without a count to update. Arguments are
// widened before comparing: a cl_int of -1 stays -1, while a cl_uint of 0xFFFFFFFF becomes
// 4294967295 and does not match it. If two entries shared a value, the first would win.
template <size_t N> const char* FindName(const Named (&table)[N], int64_t value) {
    for (const Named& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    // Left to the caller to handle, since the functions above the tables differ in what an unknown
    // value means: a fixed text, a default word or a throw.
    return nullptr;
}

// The fallback text leaves the number out, unlike that of BitSetNames and deviceTypeToString; a
// caller that needs the value must print it itself.
template <size_t N> std::string NameOrNotRecognized(const Named (&table)[N], int64_t value) {
    const char* name = FindName(table, value);
    return name != nullptr ? name : "Not Recognized";
}

// Exact match of text against the names of a table; true and the value when found.
template <size_t N> bool FindValue(const Named (&table)[N], const std::string& text, cl_uint& out) {
    for (const Named& entry : table) {
        if (text == entry.name) {
            // Narrowed to 32 bits, so a table searched by name may hold only values from 0 to
            // 0xFFFFFFFF; a negative or wider one would come back changed.
            out = static_cast<cl_uint>(entry.value);
            return true;
        }
    }
    // out is left as it was, so the caller's initial value survives a failed search.
    return false;
}

// The value of the name that text is, else a throw of prefix + text + suffix.
template <size_t N>
cl_uint ParseOrThrow(const Named (&table)[N], const std::string& text, const char* prefix,
                     const char* suffix, int64_t refused = -1) {
    cl_uint value = 0;
    // value is unsigned and widens to 0 through 4294967295, so the default refused of -1 equals
    // none of them and switches the check off. A refused name gets the same message as an unknown
    // one.
    if (!FindValue(table, text, value) || value == refused) {
        throw KitError(prefix + text + suffix);
    }
    return value;
}

// Names of the set bits, in table order, separated by single blanks.
template <size_t N>
std::string BitSetNames(const Named (&table)[N], cl_ulong value, const char* zeroText) {
    // Zero shares no bit with an entry, so without this it would fall through to the "Not
    // Recognized" text, although an empty set is a valid value.
    if (value == 0) {
        return zeroText;
    }
    std::string text;
    for (const Named& entry : table) {
        // Entries are tested one by one against the whole mask, so the order of the table, not of
        // the caller, decides the order of the names. With kMemFlagBits, 0x24 meets 0x4 and then
        // 0x20 and gives " CL_MEM_READ_ONLY CL_MEM_COPY_HOST_PTR", with a leading blank.
        if ((value & static_cast<cl_ulong>(entry.value)) != 0) {
            text += ' ';
            text += entry.name;
        }
    }
    // Reached with a nonzero value of which no bit is named. Once one bit has a name, unnamed bits
    // beside it do not show in the text.
    if (text.empty()) {
        return "Not Recognized: " + stringify<cl_ulong>(value);
    }
    // Drops the blank put before the first name; the check above guarantees that there is at least
    // one character.
    return text.substr(1);
}

// Read only from code to name, by ClErrTxt. Gaps in the numbering need no filler entries, as a
// code without one gets the fallback text there.
const Named kErrors[] = {
    {0, "CL_SUCCESS"},
    {-1, "CL_DEVICE_NOT_FOUND"},
    {-2, "CL_DEVICE_NOT_AVAILABLE"},
    {-3, "CL_COMPILER_NOT_AVAILABLE"},
    {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
    {-5, "CL_OUT_OF_RESOURCES"},
    {-6, "CL_OUT_OF_HOST_MEMORY"},
    {-7, "CL_PROFILING_INFO_NOT_AVAILABLE"},
    {-8, "CL_MEM_COPY_OVERLAP"},
    {-9, "CL_IMAGE_FORMAT_MISMATCH"},
    {-10, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
    {-11, "CL_BUILD_PROGRAM_FAILURE"},
    {-12, "CL_MAP_FAILURE"},
    {-13, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
    {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
    {-15, "CL_COMPILE_PROGRAM_FAILURE"},
    {-16, "CL_LINKER_NOT_AVAILABLE"},
    {-17, "CL_LINK_PROGRAM_FAILURE"},
    {-18, "CL_DEVICE_PARTITION_FAILED"},
    {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
    {-30, "CL_INVALID_VALUE"},
    {-31, "CL_INVALID_DEVICE_TYPE"},
    {-32, "CL_INVALID_PLATFORM"},
    {-33, "CL_INVALID_DEVICE"},
    {-34, "CL_INVALID_CONTEXT"},
    {-35, "CL_INVALID_QUEUE_PROPERTIES"},
    {-36, "CL_INVALID_COMMAND_QUEUE"},
    {-37, "CL_INVALID_HOST_PTR"},
    {-38, "CL_INVALID_MEM_OBJECT"},
    {-39, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
    {-40, "CL_INVALID_IMAGE_SIZE"},
    {-41, "CL_INVALID_SAMPLER"},
    {-42, "CL_INVALID_BINARY"},
    {-43, "CL_INVALID_BUILD_OPTIONS"},
    {-44, "CL_INVALID_PROGRAM"},
    {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
    {-46, "CL_INVALID_KERNEL_NAME"},
    {-47, "CL_INVALID_KERNEL_DEFINITION"},
    {-48, "CL_INVALID_KERNEL"},
    {-49, "CL_INVALID_ARG_INDEX"},
    {-50, "CL_INVALID_ARG_VALUE"},
    {-51, "CL_INVALID_ARG_SIZE"},
    {-52, "CL_INVALID_KERNEL_ARGS"},
    {-53, "CL_INVALID_WORK_DIMENSION"},
    {-54, "CL_INVALID_WORK_GROUP_SIZE"},
    {-55, "CL_INVALID_WORK_ITEM_SIZE"},
    {-56, "CL_INVALID_GLOBAL_OFFSET"},
    {-57, "CL_INVALID_EVENT_WAIT_LIST"},
    {-58, "CL_INVALID_EVENT"},
    {-59, "CL_INVALID_OPERATION"},
    {-60, "CL_INVALID_GL_OBJECT"},
    {-61, "CL_INVALID_BUFFER_SIZE"},
    {-62, "CL_INVALID_MIP_LEVEL"},
    {-64, "CL_INVALID_PROPERTY"},
    {-65, "CL_INVALID_IMAGE_DESCRIPTOR"},
    {-66, "CL_INVALID_COMPILER_OPTIONS"},
    {-67, "CL_INVALID_LINKER_OPTIONS"},
    {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
    // Codes of the runtime itself.
    {-2801, "CL_ERR_LOGGER_FAILED"},
    {-2802, "CL_ERR_NOT_IMPLEMENTED"},
    {-2803, "CL_ERR_NOT_SUPPORTED"},
    {-2804, "CL_ERR_INITILIZATION_FAILED"},
    {-2805, "CL_ERR_PLATFORM_FAILED"},
    {-2806, "CL_ERR_CONTEXT_FAILED"},
    {-2807, "CL_ERR_EXECUTION_FAILED"},
    {-2808, "CL_ERR_FILE_NOT_EXISTS"},
    {-2809, "CL_ERR_KEY_NOT_FOUND"},
    {-2810, "CL_ERR_KEY_ALLREADY_EXISTS"},
    {-2811, "CL_ERR_LIST_EMPTY"},
    {-2850, "CL_ERR_DEVICE_INIT_FAI"},
    {-2851, "CL_ERR_FE_COMPILER_INIT_FAI"},
};

// Serves both channelOrderToString and GetChannelOrderFromString, so a name added here also
// becomes one the parser accepts, unless it is refused as kDepthStencil is.
const Named kChannelOrders[] = {
    {0x10B0, "CL_R"},         {0x10B1, "CL_A"},     {0x10B2, "CL_RG"},
    {0x10B3, "CL_RA"},        {0x10B4, "CL_RGB"},   {0x10B5, "CL_RGBA"},
    {0x10B6, "CL_BGRA"},      {0x10B7, "CL_ARGB"},  {0x10B8, "CL_INTENSITY"},
    {0x10B9, "CL_LUMINANCE"}, {0x10BA, "CL_Rx"},    {0x10BB, "CL_RGx"},
    {0x10BC, "CL_RGBx"},      {0x10BD, "CL_DEPTH"}, {0x10BE, "CL_DEPTH_STENCIL"},
    {0x10BF, "CL_sRGB"},      {0x10C0, "CL_sRGBx"}, {0x10C1, "CL_sRGBA"},
    {0x10C2, "CL_sBGRA"},     {0x10C3, "CL_ABGR"},
};
// Must equal the value of CL_DEPTH_STENCIL in the table above: the parser compares the value it
// found with this one, not the name.
constexpr int64_t kDepthStencil = 0x10BE;

const Named kChannelTypes[] = {
    {0x10D0, "CL_SNORM_INT8"},       {0x10D1, "CL_SNORM_INT16"},     {0x10D2, "CL_UNORM_INT8"},
    {0x10D3, "CL_UNORM_INT16"},      {0x10D4, "CL_UNORM_SHORT_565"}, {0x10D5, "CL_UNORM_SHORT_555"},
    {0x10D6, "CL_UNORM_INT_101010"}, {0x10D7, "CL_SIGNED_INT8"},     {0x10D8, "CL_SIGNED_INT16"},
    {0x10D9, "CL_SIGNED_INT32"},     {0x10DA, "CL_UNSIGNED_INT8"},   {0x10DB, "CL_UNSIGNED_INT16"},
    {0x10DC, "CL_UNSIGNED_INT32"},   {0x10DD, "CL_HALF_FLOAT"},      {0x10DE, "CL_FLOAT"},
    {0x10DF, "CL_UNORM_INT24"},
};
// Tied in the same way to the CL_UNORM_INT24 entry, which can be printed but not parsed.
constexpr int64_t kUnormInt24 = 0x10DF;

// Used for printing only. Names are parsed through kImageTypes, so a new image type has to be
// entered in both tables to work both ways.
const Named kMemTypes[] = {
    {0x10F0, "CL_MEM_OBJECT_BUFFER"},         {0x10F1, "CL_MEM_OBJECT_IMAGE2D"},
    {0x10F2, "CL_MEM_OBJECT_IMAGE3D"},        {0x10F3, "CL_MEM_OBJECT_IMAGE2D_ARRAY"},
    {0x10F4, "CL_MEM_OBJECT_IMAGE1D"},        {0x10F5, "CL_MEM_OBJECT_IMAGE1D_ARRAY"},
    {0x10F6, "CL_MEM_OBJECT_IMAGE1D_BUFFER"}, {0x10F7, "CL_MEM_OBJECT_PIPE"},
};

// The image types the parser accepts: every memory object type but buffers and pipes.
const Named kImageTypes[] = {
    {0x10F4, "CL_MEM_OBJECT_IMAGE1D"},       {0x10F6, "CL_MEM_OBJECT_IMAGE1D_BUFFER"},
    {0x10F5, "CL_MEM_OBJECT_IMAGE1D_ARRAY"}, {0x10F1, "CL_MEM_OBJECT_IMAGE2D"},
    {0x10F3, "CL_MEM_OBJECT_IMAGE2D_ARRAY"}, {0x10F2, "CL_MEM_OBJECT_IMAGE3D"},
};

// Read in both directions, as is kFilterModes: changing a spelling changes the text printed and
// the text accepted together.
const Named kAddressingModes[] = {
    {0x1130, "CL_ADDRESS_NONE"},
    {0x1131, "CL_ADDRESS_CLAMP_TO_EDGE"},
    {0x1132, "CL_ADDRESS_CLAMP"},
    {0x1133, "CL_ADDRESS_REPEAT"},
    {0x1134, "CL_ADDRESS_MIRRORED_REPEAT"},
};

const Named kFilterModes[] = {
    {0x1140, "CL_FILTER_NEAREST"},
    {0x1141, "CL_FILTER_LINEAR"},
};

const Named kMemCacheTypes[] = {
    {0, "CL_NONE"},
    {1, "CL_READ_ONLY_CACHE"},
    {2, "CL_READ_WRITE_CACHE"},
};

const Named kLocalMemTypes[] = {
    {1, "CL_LOCAL"},
    {2, "CL_GLOBAL"},
};

const Named kCommandTypes[] = {
    {0x11F0, "CL_COMMAND_NDRANGE_KERNEL"},
    {0x11F1, "CL_COMMAND_TASK"},
    {0x11F2, "CL_COMMAND_NATIVE_KERNEL"},
    {0x11F3, "CL_COMMAND_READ_BUFFER"},
    {0x11F4, "CL_COMMAND_WRITE_BUFFER"},
    {0x11F5, "CL_COMMAND_COPY_BUFFER"},
    {0x11F6, "CL_COMMAND_READ_IMAGE"},
    {0x11F7, "CL_COMMAND_WRITE_IMAGE"},
    {0x11F8, "CL_COMMAND_COPY_IMAGE"},
    {0x11F9, "CL_COMMAND_COPY_IMAGE_TO_BUFFER"},
    {0x11FA, "CL_COMMAND_COPY_BUFFER_TO_IMAGE"},
    {0x11FB, "CL_COMMAND_MAP_BUFFER"},
    {0x11FC, "CL_COMMAND_MAP_IMAGE"},
    {0x11FD, "CL_COMMAND_UNMAP_MEM_OBJECT"},
    {0x11FE, "CL_COMMAND_MARKER"},
    {0x11FF, "CL_COMMAND_ACQUIRE_GL_OBJECTS"},
    {0x1200, "CL_COMMAND_RELEASE_GL_OBJECTS"},
    {0x1201, "CL_COMMAND_READ_BUFFER_RECT"},
    {0x1202, "CL_COMMAND_WRITE_BUFFER_RECT"},
    {0x1203, "CL_COMMAND_COPY_BUFFER_RECT"},
    {0x1204, "CL_COMMAND_USER"},
    {0x1205, "CL_COMMAND_BARRIER"},
    {0x1206, "CL_COMMAND_MIGRATE_MEM_OBJECTS"},
    {0x1207, "CL_COMMAND_FILL_BUFFER"},
    {0x1208, "CL_COMMAND_FILL_IMAGE"},
    {0x1209, "CL_COMMAND_SVM_FREE"},
    {0x120A, "CL_COMMAND_SVM_MEMCPY"},
    {0x120B, "CL_COMMAND_SVM_MEMFILL"},
    {0x120C, "CL_COMMAND_SVM_MAP"},
    {0x120D, "CL_COMMAND_SVM_UNMAP"},
    {0x200D, "CL_COMMAND_GL_FENCE_SYNC_OBJECT_KHR"},
};

// A negative execution status means in OpenCL that the command ended with an error. Such values
// have no entry here and print as "Not Recognized"; their names are in kErrors.
const Named kExecutionStatuses[] = {
    {0, "CL_COMPLETE"},
    {1, "CL_RUNNING"},
    {2, "CL_SUBMITTED"},
    {3, "CL_QUEUED"},
};

// The negative values match because buildStatusToString takes a cl_int; passed as unsigned, -2
// would arrive as 4294967294 and find nothing.
const Named kBuildStatuses[] = {
    {0, "CL_BUILD_SUCCESS"},
    {-1, "CL_BUILD_NONE"},
    {-2, "CL_BUILD_ERROR"},
    {-3, "CL_BUILD_IN_PROGRESS"},
};

// 1, 2 and 4 look like bits but are compared as whole values, so 3 is "Not Recognized" rather than
// two names.
const Named kBinaryTypes[] = {
    {0, "CL_PROGRAM_BINARY_TYPE_NONE"},
    {1, "CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT"},
    {2, "CL_PROGRAM_BINARY_TYPE_LIBRARY"},
    {4, "CL_PROGRAM_BINARY_TYPE_EXECUTABLE"},
    {0x40E1, "CL_PROGRAM_BINARY_TYPE_INTERMEDIATE"},
};

// Holds the same values as kAddressQualifierWords under the names of the OpenCL macros. These
// names are for output only; GetAddressQualifierFromString does not accept them.
const Named kAddressQualifiersDef[] = {
    {0x119B, "CL_KERNEL_ARG_ADDRESS_GLOBAL"},
    {0x119C, "CL_KERNEL_ARG_ADDRESS_LOCAL"},
    {0x119D, "CL_KERNEL_ARG_ADDRESS_CONSTANT"},
    {0x119E, "CL_KERNEL_ARG_ADDRESS_PRIVATE"},
};

const Named kAccessQualifiersDef[] = {
    {0x11A0, "CL_KERNEL_ARG_ACCESS_READ_ONLY"},
    {0x11A1, "CL_KERNEL_ARG_ACCESS_WRITE_ONLY"},
    {0x11A2, "CL_KERNEL_ARG_ACCESS_READ_WRITE"},
    {0x11A3, "CL_KERNEL_ARG_ACCESS_NONE"},
};

// The words the kernel cache and the variables store for kernel arguments.
const Named kAddressQualifierWords[] = {
    {0x119B, "__global"},
    {0x119C, "__local"},
    {0x119D, "__const"},
    {0x119E, "__private"},
};

// Both accessQualifierToString and GetAccessQualifierFromString use these words, so a value
// written as text reads back as itself: 0x11A0 becomes "READ_ONLY" and then 0x11A0 again.
const Named kAccessQualifierWords[] = {
    {0x11A0, "READ_ONLY"},
    {0x11A1, "WRITE_ONLY"},
    {0x11A2, "READ_WRITE"},
    {0x11A3, "NONE"},
};

// Matched as whole values by deviceTypeToString. Tested as a mask, CL_DEVICE_TYPE_ALL would share
// a bit with every other entry; GetDeviceTypeString, which does test bits, keeps a list of its own
// without it.
const Named kDeviceTypes[] = {
    {1, "CL_DEVICE_TYPE_DEFAULT"}, {2, "CL_DEVICE_TYPE_CPU"},
    {4, "CL_DEVICE_TYPE_GPU"},     {8, "CL_DEVICE_TYPE_ACCELERATOR"},
    {16, "CL_DEVICE_TYPE_CUSTOM"}, {0xFFFFFFFF, "CL_DEVICE_TYPE_ALL"},
};

const Named kFpConfigBits[] = {
    {0x1, "CL_FP_DENORM"},           {0x2, "CL_FP_INF_NAN"},
    {0x4, "CL_FP_ROUND_TO_NEAREST"}, {0x8, "CL_FP_ROUND_TO_ZERO"},
    {0x10, "CL_FP_ROUND_TO_INF"},    {0x20, "CL_FP_FMA"},
    {0x40, "CL_FP_SOFT_FLOAT"},      {0x80, "CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT"},
};

// The last literal is unsigned and stays positive in 64 bits, so its mask is bit 31 alone.
// Sign-extended, it would also match any bit above that.
const Named kQueuePropertyBits[] = {
    {0x1, "CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE"},
    {0x2, "CL_QUEUE_PROFILING_ENABLE"},
    {0x4, "CL_QUEUE_ON_DEVICE"},
    {0x8, "CL_QUEUE_ON_DEVICE_DEFAULT"},
    {0x80000000, "CL_QUEUE_THREAD_LOCAL_EXEC_ENABLE_ZAVIK"},
};

const Named kTypeQualifierBits[] = {
    {0x1, "CL_KERNEL_ARG_TYPE_CONST"},
    {0x2, "CL_KERNEL_ARG_TYPE_RESTRICT"},
    {0x4, "CL_KERNEL_ARG_TYPE_VOLATILE"},
    {0x8, "CL_KERNEL_ARG_TYPE_PIPE"},
};

const Named kExecCapabilityBits[] = {
    {0x1, "CL_EXEC_KERNEL"},
    {0x2, "CL_EXEC_NATIVE_KERNEL"},
};

// Printed by memFlagsToString and parsed by GetSingleMemoryFlagFromString. Each entry must be a
// single bit that fits in 32 bits, as the parser goes through a cl_uint.
const Named kMemFlagBits[] = {
    {0x1, "CL_MEM_READ_WRITE"},       {0x2, "CL_MEM_WRITE_ONLY"},
    {0x4, "CL_MEM_READ_ONLY"},        {0x8, "CL_MEM_USE_HOST_PTR"},
    {0x10, "CL_MEM_ALLOC_HOST_PTR"},  {0x20, "CL_MEM_COPY_HOST_PTR"},
    {0x80, "CL_MEM_HOST_WRITE_ONLY"}, {0x100, "CL_MEM_HOST_READ_ONLY"},
    {0x200, "CL_MEM_HOST_NO_ACCESS"},
};

} // namespace

// Never returns null, and the text is a string literal, so the caller may keep the pointer and
// must not free it.
const char* ClErrTxt(int code) {
    const char* name = FindName(kErrors, code);
    return name != nullptr ? name : "Unknown Error Code";
}

// The number stands beside the name, so a code without a name can still be identified. For "Build"
// and -11 the result is "Build: -11 (CL_BUILD_PROGRAM_FAILURE)".
std::string FormatClError(const std::string& text, int code) {
    return text + ": " + stringify<int>(code) + " (" + ClErrTxt(code) + ")";
}

std::string channelOrderToString(const cl_uint& value) {
    return NameOrNotRecognized(kChannelOrders, value);
}

std::string channelTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kChannelTypes, value);
}

std::string memTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kMemTypes, value);
}

std::string addressingModeToString(const cl_uint& value) {
    return NameOrNotRecognized(kAddressingModes, value);
}

std::string filteringModeToString(const cl_uint& value) {
    return NameOrNotRecognized(kFilterModes, value);
}

std::string memCacheTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kMemCacheTypes, value);
}

std::string localMemTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kLocalMemTypes, value);
}

std::string commandTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kCommandTypes, value);
}

std::string executionStatusToString(const cl_int& value) {
    return NameOrNotRecognized(kExecutionStatuses, value);
}

std::string buildStatusToString(const cl_int& value) {
    return NameOrNotRecognized(kBuildStatuses, value);
}

std::string binaryTypeToString(const cl_uint& value) {
    return NameOrNotRecognized(kBinaryTypes, value);
}

std::string addressQualifierToString_def(const cl_uint& value) {
    return NameOrNotRecognized(kAddressQualifiersDef, value);
}

std::string accessQualifierToString_def(const cl_uint& value) {
    return NameOrNotRecognized(kAccessQualifiersDef, value);
}

// Names one exact value, not a combination: 4 gives "CL_DEVICE_TYPE_GPU", but 6, CPU and GPU
// together, gives "Not Recognized: 6". GetDeviceTypeString is the one that takes combinations
// apart.
std::string deviceTypeToString(const cl_ulong& value) {
    // Compared as 64-bit values, so that a value above 32 bits is never taken for a named one.
    for (const Named& entry : kDeviceTypes) {
        if (static_cast<cl_ulong>(entry.value) == value) {
            return entry.name;
        }
    }
    return "Not Recognized: " + stringify<cl_ulong>(value);
}

// An unknown value becomes "__private" instead of failing, so the result can be parsed by
// GetAddressQualifierFromString, though it then reads back as 0x119E and not as the value given.
std::string addressQualifierToString(const cl_uint& value) {
    const char* name = FindName(kAddressQualifierWords, value);
    return name != nullptr ? name : "__private";
}

// Unlike its address counterpart this has no default word: a value outside the four known ones
// throws.
std::string accessQualifierToString(const cl_uint& value) {
    const char* name = FindName(kAccessQualifierWords, value);
    if (name == nullptr) {
        throw KitError(std::string("Failed to get a string from access qualifier ") +
                       stringify<cl_uint>(value));
    }
    return name;
}

// Joins the names of the set bits with " | ": 5 gives "CL_DEVICE_TYPE_GPU |
// CL_DEVICE_TYPE_DEFAULT". Bits without a name are passed over as long as one named bit is set.
std::string GetDeviceTypeString(const cl_ulong& value) {
    // The order in which a device's types are listed: the default flag comes last.
    static const Named kOrder[] = {
        {0x2, "CL_DEVICE_TYPE_CPU"},         {0x4, "CL_DEVICE_TYPE_GPU"},
        {0x8, "CL_DEVICE_TYPE_ACCELERATOR"}, {0x10, "CL_DEVICE_TYPE_CUSTOM"},
        {0x1, "CL_DEVICE_TYPE_DEFAULT"},
    };
    std::string text;
    for (const Named& entry : kOrder) {
        if ((value & static_cast<cl_ulong>(entry.value)) != 0) {
            text += entry.name;
            text += " | ";
        }
    }
    // Covers zero as well as masks of unnamed bits only. It has to come before the trimming below,
    // where the size of an empty text minus 3 would wrap around to a huge length.
    if (text.empty()) {
        throw KitError("Failed to get device type");
    }
    // Cuts the three characters of the " | " left after the last name.
    text.resize(text.size() - 3);
    return text;
}

std::string fpConfigToString(const cl_ulong& value) {
    return BitSetNames(kFpConfigBits, value, "None");
}

std::string commandQueuePropertiesToString(const cl_ulong& value) {
    return BitSetNames(kQueuePropertyBits, value, "None");
}

// An argument without qualifiers has a name of its own in OpenCL, hence a text for zero that
// differs from the "None" of the other bit sets.
std::string typeQualifierToString(const cl_ulong& value) {
    return BitSetNames(kTypeQualifierBits, value, "CL_KERNEL_ARG_TYPE_NONE");
}

std::string execCapabilitiesToString(const cl_ulong& value) {
    return BitSetNames(kExecCapabilityBits, value, "None");
}

std::string memFlagsToString(const cl_ulong& value) {
    return BitSetNames(kMemFlagBits, value, "None");
}

// The two halves are looked up apart, so one unknown half does not hide the other: "{CL_RGBA, Not
// Recognized}".
std::string imageFormatToString(const cl_image_format& format) {
    return "{" + channelOrderToString(format.image_channel_order) + ", " +
           channelTypeToString(format.image_channel_data_type) + "}";
}

// The match is exact, case and underscores included: "__const" is accepted, "__constant" and
// "const" throw a KitError that quotes the text.
cl_uint GetAddressQualifierFromString(const std::string& text) {
    return ParseOrThrow(kAddressQualifierWords, text, "Failed to get an address qualifier from ",
                        "");
}

cl_uint GetAccessQualifierFromString(const std::string& text) {
    return ParseOrThrow(kAccessQualifierWords, text, "Failed to get an access qualifier from ", "");
}

// Since buffers and pipes are not in kImageTypes, "CL_MEM_OBJECT_BUFFER" throws like a misspelt
// name, although memTypeToString can print it.
cl_uint GetImageTypeFromString(const std::string& text) {
    return ParseOrThrow(kImageTypes, text, "Unrecognized image type '", "'");
}

cl_uint GetFilterModeFromString(const std::string& text) {
    return ParseOrThrow(kFilterModes, text, "Unrecognized filter mode '", "'");
}

cl_uint GetAddressingModeFromString(const std::string& text) {
    return ParseOrThrow(kAddressingModes, text, "Unrecognized addressing mode '", "'");
}

cl_uint GetChannelTypeFromString(const std::string& text) {
    // The 24-bit type has a name but cannot be asked for.
    return ParseOrThrow(kChannelTypes, text, "Unrecognized channel type '", "'", kUnormInt24);
}

cl_uint GetChannelOrderFromString(const std::string& text) {
    // Depth-stencil images have a name but cannot be asked for.
    return ParseOrThrow(kChannelOrders, text, "Unrecognized channel order '", "'", kDepthStencil);
}

// Zero stands for an unknown name, which is unambiguous because no entry of the table is zero.
// Unlike the parsers above, it does not throw.
cl_mem_flags GetSingleMemoryFlagFromString(const std::string& text) {
    cl_uint value = 0;
    return FindValue(kMemFlagBits, text, value) ? value : 0;
}

// Combines the flags named in a list split at blanks and commas. A piece that is no flag name adds
// nothing and raises no error, so "None", as memFlagsToString writes zero, reads back as 0. A "|"
// between blanks is skipped in the same way, but "A|B" without blanks is one unknown piece.
cl_mem_flags GetMemFlagsFromString(const std::string& text) {
    cl_mem_flags flags = 0;
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of(" ,", start);
        // For the last piece end is npos, and the oversized count makes substr stop at the end of
        // the text. Neighbouring separators give empty pieces worth 0: in "CL_MEM_READ_ONLY,
        // CL_MEM_COPY_HOST_PTR" the comma at 16 ends the first name, the blank at 17 an empty
        // piece, and the result is 0x4 | 0x20 = 0x24.
        flags |= GetSingleMemoryFlagFromString(text.substr(start, end - start));
        if (end == std::string::npos) {
            return flags;
        }
        // After a trailing separator start equals the length of the text, which substr still
        // accepts and answers with an empty string, so the next round ends the loop.
        start = end + 1;
    }
}
