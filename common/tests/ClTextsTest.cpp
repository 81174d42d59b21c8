// Texts of OpenCL status codes, enumerations and bit sets, both ways. The expected value/name
// pairs are taken from the OpenCL header's own macros where it defines them, so a wrong number
// or a misspelt name in the tables shows up here.
#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/KitError.h"

#include <CL/cl_ext.h>
#include <CL/cl_gl.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The # operator turns the argument into text before the preprocessor expands it, so
// NAMED(CL_INVALID_VALUE) becomes {-30, "CL_INVALID_VALUE"}. Number and spelling come from one
// token and cannot drift apart. The cast gives negative status codes and unsigned flag values one
// common type.
#define NAMED(x)                                                                                   \
    { static_cast<long long>(x), #x }

// long long holds both the negative cl_int codes and the full cl_uint range without a change of
// sign, so a single list type serves status codes, enumerations and flag bits.
struct Pair {
    long long value;
    std::string name;
};

// Runs f and hands back the message of the KitError it throws, which lets a test compare the
// message in one expectation. An exception of another type is not caught here and ends the test as
// a failure.
template <typename F> std::string ThrownText(F&& f) {
    try {
        f();
    } catch (const KitError& text) {
        return text.text();
    }
    // A normal return must not look like an empty message, so it gets a marker that differs from
    // the messages the tests expect.
    return "<nothing thrown>";
}

// Walks the whole range instead of the list, so codes that must stay unnamed are checked as
// strictly as the named ones. Of the 73 codes, 58 have a name and 15 must give the fallback text.
TEST(ClErrTxt, EveryCodeFromMinus72ToZero) {
    const std::vector<Pair> named = {
        NAMED(CL_SUCCESS),
        NAMED(CL_DEVICE_NOT_FOUND),
        NAMED(CL_DEVICE_NOT_AVAILABLE),
        NAMED(CL_COMPILER_NOT_AVAILABLE),
        NAMED(CL_MEM_OBJECT_ALLOCATION_FAILURE),
        NAMED(CL_OUT_OF_RESOURCES),
        NAMED(CL_OUT_OF_HOST_MEMORY),
        NAMED(CL_PROFILING_INFO_NOT_AVAILABLE),
        NAMED(CL_MEM_COPY_OVERLAP),
        NAMED(CL_IMAGE_FORMAT_MISMATCH),
        NAMED(CL_IMAGE_FORMAT_NOT_SUPPORTED),
        NAMED(CL_BUILD_PROGRAM_FAILURE),
        NAMED(CL_MAP_FAILURE),
        NAMED(CL_MISALIGNED_SUB_BUFFER_OFFSET),
        NAMED(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST),
        NAMED(CL_COMPILE_PROGRAM_FAILURE),
        NAMED(CL_LINKER_NOT_AVAILABLE),
        NAMED(CL_LINK_PROGRAM_FAILURE),
        NAMED(CL_DEVICE_PARTITION_FAILED),
        NAMED(CL_KERNEL_ARG_INFO_NOT_AVAILABLE),
        NAMED(CL_INVALID_VALUE),
        NAMED(CL_INVALID_DEVICE_TYPE),
        NAMED(CL_INVALID_PLATFORM),
        NAMED(CL_INVALID_DEVICE),
        NAMED(CL_INVALID_CONTEXT),
        NAMED(CL_INVALID_QUEUE_PROPERTIES),
        NAMED(CL_INVALID_COMMAND_QUEUE),
        NAMED(CL_INVALID_HOST_PTR),
        NAMED(CL_INVALID_MEM_OBJECT),
        NAMED(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
        NAMED(CL_INVALID_IMAGE_SIZE),
        NAMED(CL_INVALID_SAMPLER),
        NAMED(CL_INVALID_BINARY),
        NAMED(CL_INVALID_BUILD_OPTIONS),
        NAMED(CL_INVALID_PROGRAM),
        NAMED(CL_INVALID_PROGRAM_EXECUTABLE),
        NAMED(CL_INVALID_KERNEL_NAME),
        NAMED(CL_INVALID_KERNEL_DEFINITION),
        NAMED(CL_INVALID_KERNEL),
        NAMED(CL_INVALID_ARG_INDEX),
        NAMED(CL_INVALID_ARG_VALUE),
        NAMED(CL_INVALID_ARG_SIZE),
        NAMED(CL_INVALID_KERNEL_ARGS),
        NAMED(CL_INVALID_WORK_DIMENSION),
        NAMED(CL_INVALID_WORK_GROUP_SIZE),
        NAMED(CL_INVALID_WORK_ITEM_SIZE),
        NAMED(CL_INVALID_GLOBAL_OFFSET),
        NAMED(CL_INVALID_EVENT_WAIT_LIST),
        NAMED(CL_INVALID_EVENT),
        NAMED(CL_INVALID_OPERATION),
        NAMED(CL_INVALID_GL_OBJECT),
        NAMED(CL_INVALID_BUFFER_SIZE),
        NAMED(CL_INVALID_MIP_LEVEL),
        NAMED(CL_INVALID_PROPERTY),
        NAMED(CL_INVALID_IMAGE_DESCRIPTOR),
        NAMED(CL_INVALID_COMPILER_OPTIONS),
        NAMED(CL_INVALID_LINKER_OPTIONS),
        NAMED(CL_INVALID_DEVICE_PARTITION_COUNT),
    };
    // The three terms are the unbroken runs in the list: 0 to -19, -30 to -62, and -64 to -68. The
    // count guards the list itself: a row dropped here together with its table entry would
    // otherwise pass, because the loop would then expect the fallback text.
    ASSERT_EQ(named.size(), 20u + 33u + 5u);
    // The expectation starts as the fallback and is replaced when the list has the code. For -30
    // it becomes CL_INVALID_VALUE, while for -25 no row matches and the fallback stays.
    for (int code = -72; code <= 0; ++code) {
        std::string expected = "Unknown Error Code";
        for (const Pair& p : named) {
            if (p.value == code) {
                expected = p.name;
            }
        }
        EXPECT_EQ(ClErrTxt(code), expected) << "code " << code;
    }
    // The gaps of the standard's numbering stay unnamed.
    EXPECT_STREQ(ClErrTxt(-20), "Unknown Error Code");
    // ClErrTxt returns a C string, so STREQ is needed to compare the characters; EXPECT_EQ on two
    // such pointers would compare addresses.
    EXPECT_STREQ(ClErrTxt(-29), "Unknown Error Code");
    EXPECT_STREQ(ClErrTxt(-63), "Unknown Error Code");
}

// These codes are written as plain numbers with literal names, since no header macro is used for
// them here. The names are matched letter for letter, so a change of spelling in the table,
// "CL_ERR_DEVICE_INIT_FAI" included, has to be made here as well.
TEST(ClErrTxt, RuntimeCodesByName) {
    const std::vector<Pair> named = {
        {-2801, "CL_ERR_LOGGER_FAILED"},        {-2802, "CL_ERR_NOT_IMPLEMENTED"},
        {-2803, "CL_ERR_NOT_SUPPORTED"},        {-2804, "CL_ERR_INITILIZATION_FAILED"},
        {-2805, "CL_ERR_PLATFORM_FAILED"},      {-2806, "CL_ERR_CONTEXT_FAILED"},
        {-2807, "CL_ERR_EXECUTION_FAILED"},     {-2808, "CL_ERR_FILE_NOT_EXISTS"},
        {-2809, "CL_ERR_KEY_NOT_FOUND"},        {-2810, "CL_ERR_KEY_ALLREADY_EXISTS"},
        {-2811, "CL_ERR_LIST_EMPTY"},           {-2850, "CL_ERR_DEVICE_INIT_FAI"},
        {-2851, "CL_ERR_FE_COMPILER_INIT_FAI"},
    };
    // The window is wider than the two named runs, -2801 to -2811 and -2850 to -2851. That puts
    // the codes right beside them, such as -2800, -2812, -2849 and -2852, under test and exposes a
    // lookup that is off by one at either end.
    for (int code = -2860; code <= -2790; ++code) {
        std::string expected = "Unknown Error Code";
        for (const Pair& p : named) {
            if (p.value == code) {
                expected = p.name;
            }
        }
        EXPECT_EQ(ClErrTxt(code), expected) << "code " << code;
    }
    // One value above zero and one between the two ranges of named codes: both must reach the
    // fallback instead of indexing past a table.
    EXPECT_STREQ(ClErrTxt(1), "Unknown Error Code");
    EXPECT_STREQ(ClErrTxt(-1001), "Unknown Error Code");
}

// The expected layout is the text, a colon and a blank, the decimal code, then the name in
// parentheses. The number stays in the message even when the name is unknown, so -9999 can still
// be told from -63. An empty text is not treated specially and leaves the message starting with ":
// ".
TEST(FormatClError, TextCodeAndName) {
    const struct {
        std::string text;
        int code;
        std::string expected;
    } cases[] = {
        {"Failed to retrieve the number of devices", -1,
         "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)"},
        {"Failed to build", 0, "Failed to build: 0 (CL_SUCCESS)"},
        {"x", -63, "x: -63 (Unknown Error Code)"},
        {"x", -9999, "x: -9999 (Unknown Error Code)"},
        {"Init", -2850, "Init: -2850 (CL_ERR_DEVICE_INIT_FAI)"},
        {"", -48, ": -48 (CL_INVALID_KERNEL)"},
        {"big", 2147483647, "big: 2147483647 (Unknown Error Code)"},
        {"small", -2147483647 - 1, "small: -2147483648 (Unknown Error Code)"},
    };
    // The two extreme rows check that the full int range is printed with its sign. The smallest
    // value is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatClError(c.text, c.code), c.expected);
    }
}

// One enumeration family: its value-to-text function, every named value, and (where it has
// one) its parser with the names that parser refuses although the family names them.
struct EnumFamily {
    // Shown through SCOPED_TRACE, which is how a failure inside the shared loops tells which
    // family it belongs to.
    const char* title;
    // Takes long long although the wrapped functions take cl_uint or cl_int; the adapters in
    // Families() do the conversion, so families of both kinds fit in one vector.
    std::function<std::string(long long)> toText;
    std::vector<Pair> named;
    std::function<cl_uint(const std::string&)> parse; // may be empty
    // Names that toText produces but parse must reject with its usual message. A name listed here
    // and later accepted by the parser makes the test fail, so both have to change together.
    std::set<std::string> notParsed;
    std::string rejectPrefix; // the parser's message is rejectPrefix + text + "'"
};

// Builds the table that drives the enumeration test. To cover a new value, add a row to its
// family; to cover a new family, add an entry, leaving parse empty if there is no parser.
std::vector<EnumFamily> Families() {
    // Adapts a function that takes a const cl_uint& to the common signature. The pointer f is
    // captured by value because the returned lambda outlives this call's parameter. A negative
    // input wraps: -1000 arrives as 4294966296, which is then just another unnamed value.
    auto u = [](std::string (*f)(const cl_uint&)) {
        return [f](long long v) { return f(static_cast<cl_uint>(v)); };
    };
    // The signed counterpart, needed because statuses such as CL_BUILD_ERROR (-2) are negative and
    // have to reach the function as such.
    auto s = [](std::string (*f)(const cl_int&)) {
        return [f](long long v) { return f(static_cast<cl_int>(v)); };
    };
    // Rows with a hexadecimal value do not need the macro of that name to exist in the installed
    // OpenCL header, so the test still builds with headers that lack it. The name on such a row is
    // a literal, and nothing but this test ties it to the number.
    return {
        {"channel order",
         u(channelOrderToString),
         {NAMED(CL_R),          NAMED(CL_A),          NAMED(CL_RG),
          NAMED(CL_RA),         NAMED(CL_RGB),        NAMED(CL_RGBA),
          NAMED(CL_BGRA),       NAMED(CL_ARGB),       NAMED(CL_INTENSITY),
          NAMED(CL_LUMINANCE),  NAMED(CL_Rx),         NAMED(CL_RGx),
          NAMED(CL_RGBx),       NAMED(CL_DEPTH),      NAMED(CL_DEPTH_STENCIL),
          {0x10BF, "CL_sRGB"},  {0x10C0, "CL_sRGBx"}, {0x10C1, "CL_sRGBA"},
          {0x10C2, "CL_sBGRA"}, {0x10C3, "CL_ABGR"}},
         GetChannelOrderFromString,
         {"CL_DEPTH_STENCIL"},
         "Unrecognized channel order '"},
        {"channel type",
         u(channelTypeToString),
         {NAMED(CL_SNORM_INT8), NAMED(CL_SNORM_INT16), NAMED(CL_UNORM_INT8), NAMED(CL_UNORM_INT16),
          NAMED(CL_UNORM_SHORT_565), NAMED(CL_UNORM_SHORT_555), NAMED(CL_UNORM_INT_101010),
          NAMED(CL_SIGNED_INT8), NAMED(CL_SIGNED_INT16), NAMED(CL_SIGNED_INT32),
          NAMED(CL_UNSIGNED_INT8), NAMED(CL_UNSIGNED_INT16), NAMED(CL_UNSIGNED_INT32),
          NAMED(CL_HALF_FLOAT), NAMED(CL_FLOAT), NAMED(CL_UNORM_INT24)},
         GetChannelTypeFromString,
         {"CL_UNORM_INT24"},
         "Unrecognized channel type '"},
        {"memory object type",
         u(memTypeToString),
         {NAMED(CL_MEM_OBJECT_BUFFER),
          NAMED(CL_MEM_OBJECT_IMAGE2D),
          NAMED(CL_MEM_OBJECT_IMAGE3D),
          NAMED(CL_MEM_OBJECT_IMAGE2D_ARRAY),
          NAMED(CL_MEM_OBJECT_IMAGE1D),
          NAMED(CL_MEM_OBJECT_IMAGE1D_ARRAY),
          NAMED(CL_MEM_OBJECT_IMAGE1D_BUFFER),
          {0x10F7, "CL_MEM_OBJECT_PIPE"}},
         GetImageTypeFromString,
         {"CL_MEM_OBJECT_BUFFER", "CL_MEM_OBJECT_PIPE"},
         "Unrecognized image type '"},
        {"addressing mode",
         u(addressingModeToString),
         {NAMED(CL_ADDRESS_NONE), NAMED(CL_ADDRESS_CLAMP_TO_EDGE), NAMED(CL_ADDRESS_CLAMP),
          NAMED(CL_ADDRESS_REPEAT), NAMED(CL_ADDRESS_MIRRORED_REPEAT)},
         GetAddressingModeFromString,
         {},
         "Unrecognized addressing mode '"},
        {"filter mode",
         u(filteringModeToString),
         {NAMED(CL_FILTER_NEAREST), NAMED(CL_FILTER_LINEAR)},
         GetFilterModeFromString,
         {},
         "Unrecognized filter mode '"},
        {"memory cache type",
         u(memCacheTypeToString),
         {NAMED(CL_NONE), NAMED(CL_READ_ONLY_CACHE), NAMED(CL_READ_WRITE_CACHE)},
         {},
         {},
         ""},
        {"local memory type",
         u(localMemTypeToString),
         {NAMED(CL_LOCAL), NAMED(CL_GLOBAL)},
         {},
         {},
         ""},
        {"command type",
         u(commandTypeToString),
         {NAMED(CL_COMMAND_NDRANGE_KERNEL),
          NAMED(CL_COMMAND_TASK),
          NAMED(CL_COMMAND_NATIVE_KERNEL),
          NAMED(CL_COMMAND_READ_BUFFER),
          NAMED(CL_COMMAND_WRITE_BUFFER),
          NAMED(CL_COMMAND_COPY_BUFFER),
          NAMED(CL_COMMAND_READ_IMAGE),
          NAMED(CL_COMMAND_WRITE_IMAGE),
          NAMED(CL_COMMAND_COPY_IMAGE),
          NAMED(CL_COMMAND_COPY_IMAGE_TO_BUFFER),
          NAMED(CL_COMMAND_COPY_BUFFER_TO_IMAGE),
          NAMED(CL_COMMAND_MAP_BUFFER),
          NAMED(CL_COMMAND_MAP_IMAGE),
          NAMED(CL_COMMAND_UNMAP_MEM_OBJECT),
          NAMED(CL_COMMAND_MARKER),
          NAMED(CL_COMMAND_ACQUIRE_GL_OBJECTS),
          NAMED(CL_COMMAND_RELEASE_GL_OBJECTS),
          NAMED(CL_COMMAND_READ_BUFFER_RECT),
          NAMED(CL_COMMAND_WRITE_BUFFER_RECT),
          NAMED(CL_COMMAND_COPY_BUFFER_RECT),
          NAMED(CL_COMMAND_USER),
          NAMED(CL_COMMAND_BARRIER),
          NAMED(CL_COMMAND_MIGRATE_MEM_OBJECTS),
          NAMED(CL_COMMAND_FILL_BUFFER),
          NAMED(CL_COMMAND_FILL_IMAGE),
          {0x1209, "CL_COMMAND_SVM_FREE"},
          {0x120A, "CL_COMMAND_SVM_MEMCPY"},
          {0x120B, "CL_COMMAND_SVM_MEMFILL"},
          {0x120C, "CL_COMMAND_SVM_MAP"},
          {0x120D, "CL_COMMAND_SVM_UNMAP"},
          NAMED(CL_COMMAND_GL_FENCE_SYNC_OBJECT_KHR)},
         {},
         {},
         ""},
        {"execution status",
         s(executionStatusToString),
         {NAMED(CL_COMPLETE), NAMED(CL_RUNNING), NAMED(CL_SUBMITTED), NAMED(CL_QUEUED)},
         {},
         {},
         ""},
        {"build status",
         s(buildStatusToString),
         {NAMED(CL_BUILD_SUCCESS), NAMED(CL_BUILD_NONE), NAMED(CL_BUILD_ERROR),
          NAMED(CL_BUILD_IN_PROGRESS)},
         {},
         {},
         ""},
        {"binary type",
         u(binaryTypeToString),
         {NAMED(CL_PROGRAM_BINARY_TYPE_NONE), NAMED(CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT),
          NAMED(CL_PROGRAM_BINARY_TYPE_LIBRARY), NAMED(CL_PROGRAM_BINARY_TYPE_EXECUTABLE),
          NAMED(CL_PROGRAM_BINARY_TYPE_INTERMEDIATE)},
         {},
         {},
         ""},
        {"address qualifier (OpenCL names)",
         u(addressQualifierToString_def),
         {NAMED(CL_KERNEL_ARG_ADDRESS_GLOBAL), NAMED(CL_KERNEL_ARG_ADDRESS_LOCAL),
          NAMED(CL_KERNEL_ARG_ADDRESS_CONSTANT), NAMED(CL_KERNEL_ARG_ADDRESS_PRIVATE)},
         {},
         {},
         ""},
        {"access qualifier (OpenCL names)",
         u(accessQualifierToString_def),
         {NAMED(CL_KERNEL_ARG_ACCESS_READ_ONLY), NAMED(CL_KERNEL_ARG_ACCESS_WRITE_ONLY),
          NAMED(CL_KERNEL_ARG_ACCESS_READ_WRITE), NAMED(CL_KERNEL_ARG_ACCESS_NONE)},
         {},
         {},
         ""},
    };
}

// Takes each family through four checks: named values to text, names back to values where a parser
// exists, unnamed values to "Not Recognized", and misspelt names to the parser's error.
TEST(EnumerationTexts, BothDirectionsOfEveryFamily) {
    // Mostly numbers right beside a named run, where a wrong bound would show. For example 0x10AF
    // and 0x10C4 enclose the channel orders 0x10B0 to 0x10C3, and 0x200C and 0x200E enclose the
    // single command type 0x200D.
    const std::vector<long long> strangers = {-1000,  -4,     5,      0x1000, 0x10AF, 0x10C4,
                                              0x10CF, 0x10E0, 0x10EF, 0x10F8, 0x112F, 0x1135,
                                              0x113F, 0x1142, 0x119A, 0x119F, 0x11A4, 0x11EF,
                                              0x120E, 0x200C, 0x200E, 0x40E0, 0x40E2, 0xFFFFFFF};
    for (const EnumFamily& family : Families()) {
        SCOPED_TRACE(family.title);
        // Serves twice: its size exposes duplicate rows, and its contents tell which of the
        // strangers belong to the family at hand.
        std::set<long long> values;
        for (const Pair& p : family.named) {
            EXPECT_EQ(family.toText(p.value), p.name);
            values.insert(p.value);
            // An empty std::function tests false. Calling it would throw std::bad_function_call,
            // so families without a parser must skip this part.
            if (family.parse) {
                if (family.notParsed.count(p.name) != 0) {
                    // For CL_MEM_OBJECT_PIPE the expected message is "Unrecognized image type
                    // 'CL_MEM_OBJECT_PIPE'": the prefix already holds the opening quote, and the
                    // closing one is added here.
                    EXPECT_EQ(ThrownText([&] { family.parse(p.name); }),
                              family.rejectPrefix + p.name + "'");
                } else {
                    EXPECT_EQ(family.parse(p.name), static_cast<cl_uint>(p.value)) << p.name;
                }
            }
        }
        // A set drops repeats, so a value entered twice leaves it smaller than the list.
        EXPECT_EQ(values.size(), family.named.size()) << "a value is listed twice";
        for (long long v : strangers) {
            // The list of strangers is shared by all families, so a number that one of them does
            // name is passed over for that family.
            if (values.count(v) == 0) {
                EXPECT_EQ(family.toText(v), "Not Recognized") << v;
            }
        }
        if (family.parse) {
            // The misspellings are derived from the family's first row, so the choice of that row
            // matters. CL_R is cut to "CL_", which is no name. Had CL_RG come first, the cut would
            // give "CL_R", a valid order, and the expected refusal would not happen.
            const std::string first = family.named.front().name;
            std::string lower = first;
            for (char& c : lower) {
                // std::tolower is undefined for negative values other than EOF, and char may be
                // signed, hence the step through unsigned char.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // Together these demand an exact match: empty text, a blank before or after, lower
            // case and a missing last letter are all refused. "CL_FLOATING" begins with the valid
            // channel type CL_FLOAT, so a parser that compares prefixes would wrongly take it.
            for (const std::string& bad :
                 {std::string(), std::string(" ") + first, first + " ", lower,
                  first.substr(0, first.size() - 1), std::string("CL_FLOATING")}) {
                // The rejected text must come back unaltered between the quotes, blanks included,
                // so the message for "CL_R " keeps its trailing blank.
                EXPECT_EQ(ThrownText([&] { family.parse(bad); }), family.rejectPrefix + bad + "'");
            }
        }
    }
}

// These are the short words, as opposed to the CL_KERNEL_ARG names returned by
// addressQualifierToString_def. The constant qualifier is spelt "__const" in both directions.
TEST(QualifierWords, AddressBothWays) {
    const std::vector<Pair> words = {{CL_KERNEL_ARG_ADDRESS_GLOBAL, "__global"},
                                     {CL_KERNEL_ARG_ADDRESS_LOCAL, "__local"},
                                     {CL_KERNEL_ARG_ADDRESS_CONSTANT, "__const"},
                                     {CL_KERNEL_ARG_ADDRESS_PRIVATE, "__private"}};
    for (const Pair& w : words) {
        EXPECT_EQ(addressQualifierToString(static_cast<cl_uint>(w.value)), w.name);
        EXPECT_EQ(GetAddressQualifierFromString(w.name), static_cast<cl_uint>(w.value));
    }
    // An unknown value falls back to "__private" here, whereas the _def variant answers "Not
    // Recognized" for the same numbers. 0x119A and 0x119F lie directly below and above the four
    // named values.
    for (cl_uint other : {0u, 0x119Au, 0x119Fu, 0xFFFFFFFFu}) {
        EXPECT_EQ(addressQualifierToString(other), "__private");
    }
    // The parser does not fall back: anything but the four exact words throws. "__constant" is
    // among the refused texts because the accepted word is "__const". This message carries the
    // text without quotes.
    for (const std::string bad : {"__constant", "", "global", "__GLOBAL", "__global "}) {
        EXPECT_EQ(ThrownText([&] { GetAddressQualifierFromString(bad); }),
                  "Failed to get an address qualifier from " + bad);
    }
}

// The words here lack both the CL_KERNEL_ARG_ACCESS_ prefix of the _def variant and the leading
// underscores of the address words.
TEST(QualifierWords, AccessBothWays) {
    const std::vector<Pair> words = {{CL_KERNEL_ARG_ACCESS_READ_ONLY, "READ_ONLY"},
                                     {CL_KERNEL_ARG_ACCESS_WRITE_ONLY, "WRITE_ONLY"},
                                     {CL_KERNEL_ARG_ACCESS_READ_WRITE, "READ_WRITE"},
                                     {CL_KERNEL_ARG_ACCESS_NONE, "NONE"}};
    for (const Pair& w : words) {
        EXPECT_EQ(accessQualifierToString(static_cast<cl_uint>(w.value)), w.name);
        EXPECT_EQ(GetAccessQualifierFromString(w.name), static_cast<cl_uint>(w.value));
    }
    // Unlike the address variant, an unknown access qualifier throws. The message gives the number
    // in decimal, so 0x119F appears as 4511, and the largest cl_uint must not come out as -1.
    for (cl_uint other : {0u, 0x119Fu, 0x11A4u, 4294967295u}) {
        EXPECT_EQ(ThrownText([&] { accessQualifierToString(other); }),
                  "Failed to get a string from access qualifier " + std::to_string(other));
    }
    // The exact wording is left open here: the message has to mention "access qualifier" and
    // contain the refused text. For the empty text the last check holds trivially, since find("")
    // returns 0.
    for (const std::string bad : {"read_only", "", "CL_KERNEL_ARG_ACCESS_NONE", "NONE "}) {
        const std::string text = ThrownText([&] { GetAccessQualifierFromString(bad); });
        EXPECT_NE(text, "<nothing thrown>");
        EXPECT_NE(text.find("access qualifier"), std::string::npos) << text;
        EXPECT_NE(text.find(bad), std::string::npos) << text;
    }
}

// deviceTypeToString treats its argument as one value, not as a set of bits: CPU is 2 and GPU is
// 4, yet 6 is not recognized.
TEST(DeviceTypes, SingleValueNames) {
    const std::vector<Pair> named = {
        NAMED(CL_DEVICE_TYPE_DEFAULT),     NAMED(CL_DEVICE_TYPE_CPU),    NAMED(CL_DEVICE_TYPE_GPU),
        NAMED(CL_DEVICE_TYPE_ACCELERATOR), NAMED(CL_DEVICE_TYPE_CUSTOM), NAMED(CL_DEVICE_TYPE_ALL)};
    for (const Pair& p : named) {
        EXPECT_EQ(deviceTypeToString(static_cast<cl_ulong>(p.value)), p.name);
    }
    // 0x1FFFFFFFF has one bit more than CL_DEVICE_TYPE_ALL, which is 0xFFFFFFFF. A comparison cut
    // down to 32 bits would take it for ALL, so this row holds the function to the full cl_ulong.
    const std::vector<std::pair<cl_ulong, std::string>> others = {
        {0, "Not Recognized: 0"},
        {6, "Not Recognized: 6"},
        {0x1FFFFFFFFull, "Not Recognized: 8589934591"},
        {0xFFFFFFFFFFFFFFFFull, "Not Recognized: 18446744073709551615"}};
    for (const auto& [value, text] : others) {
        EXPECT_EQ(deviceTypeToString(value), text);
    }
}

// GetDeviceTypeString splits the value into bits and joins the names with " | ". The default bit
// is the lowest but is named last, so 3 gives CPU before DEFAULT. A bit without a name, such as
// 0x20, is dropped when a named one is present, and 0xFFFFFFFF is spelt out as five names instead
// of becoming CL_DEVICE_TYPE_ALL.
TEST(DeviceTypes, BitSetAsTheDeviceReportsIt) {
    const std::vector<std::pair<cl_ulong, std::string>> cases = {
        {2, "CL_DEVICE_TYPE_CPU"},
        {6, "CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU"},
        {3, "CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT"},
        {1 | 0x20, "CL_DEVICE_TYPE_DEFAULT"},
        {0xFFFFFFFF, "CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR | "
                     "CL_DEVICE_TYPE_CUSTOM | CL_DEVICE_TYPE_DEFAULT"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(GetDeviceTypeString(value), text);
    }
    // With no named bit there is nothing to join, and the call throws instead of returning an
    // empty text. 0x100000000 lies above the 32 bits of the named types.
    for (cl_ulong none : {0x0ull, 0x20ull, 0x100000000ull}) {
        EXPECT_EQ(ThrownText([&] { GetDeviceTypeString(none); }), "Failed to get device type");
    }
}

// The functions behind these families share one signature, so a plain function pointer is enough
// and no adapter is needed.
struct BitFamily {
    const char* title;
    std::string (*toText)(const cl_ulong&);
    // The order is part of the expectation: the test joins the names in this sequence, so
    // reordering rows changes the text it demands.
    std::vector<Pair> bits; // in output order
    // What the value 0 yields: "None" except for the type qualifiers, which have a name of their
    // own for it.
    std::string zeroText;
};

// Checks no bits, single bits, all named bits, unnamed bits and mixtures for each family. The
// names are separated by one blank, not by the " | " used for device types.
TEST(BitSetTexts, EveryFamily) {
    const std::vector<BitFamily> families = {
        {"fp config",
         fpConfigToString,
         {NAMED(CL_FP_DENORM), NAMED(CL_FP_INF_NAN), NAMED(CL_FP_ROUND_TO_NEAREST),
          NAMED(CL_FP_ROUND_TO_ZERO), NAMED(CL_FP_ROUND_TO_INF), NAMED(CL_FP_FMA),
          NAMED(CL_FP_SOFT_FLOAT), NAMED(CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT)},
         "None"},
        {"queue properties",
         commandQueuePropertiesToString,
         {NAMED(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE),
          NAMED(CL_QUEUE_PROFILING_ENABLE),
          {0x4, "CL_QUEUE_ON_DEVICE"},
          {0x8, "CL_QUEUE_ON_DEVICE_DEFAULT"},
          {0x80000000, "CL_QUEUE_THREAD_LOCAL_EXEC_ENABLE_ZAVIK"}},
         "None"},
        {"type qualifier",
         typeQualifierToString,
         {NAMED(CL_KERNEL_ARG_TYPE_CONST),
          NAMED(CL_KERNEL_ARG_TYPE_RESTRICT),
          NAMED(CL_KERNEL_ARG_TYPE_VOLATILE),
          {0x8, "CL_KERNEL_ARG_TYPE_PIPE"}},
         "CL_KERNEL_ARG_TYPE_NONE"},
        {"exec capabilities",
         execCapabilitiesToString,
         {NAMED(CL_EXEC_KERNEL), NAMED(CL_EXEC_NATIVE_KERNEL)},
         "None"},
        {"memory flags",
         memFlagsToString,
         {NAMED(CL_MEM_READ_WRITE), NAMED(CL_MEM_WRITE_ONLY), NAMED(CL_MEM_READ_ONLY),
          NAMED(CL_MEM_USE_HOST_PTR), NAMED(CL_MEM_ALLOC_HOST_PTR), NAMED(CL_MEM_COPY_HOST_PTR),
          NAMED(CL_MEM_HOST_WRITE_ONLY), NAMED(CL_MEM_HOST_READ_ONLY),
          NAMED(CL_MEM_HOST_NO_ACCESS)},
         "None"},
    };
    for (const BitFamily& family : families) {
        SCOPED_TRACE(family.title);
        EXPECT_EQ(family.toText(0), family.zeroText);
        // all and allText grow together over the single bits, so after the loop they hold the full
        // set and its expected text without a second hand-written list.
        cl_ulong all = 0;
        std::string allText;
        for (const Pair& bit : family.bits) {
            const auto value = static_cast<cl_ulong>(bit.value);
            EXPECT_EQ(family.toText(value), bit.name);
            all |= value;
            // The blank goes in front of a name, and not before the first, which avoids a trailing
            // separator.
            allText += (allText.empty() ? "" : " ") + bit.name;
        }
        EXPECT_EQ(family.toText(all), allText);
        // Bits without a name: alone they are reported as the whole value, next to named
        // bits they are ignored.
        cl_ulong unknown = ~all;
        // For the exec capabilities all is 3, so unknown is 18446744073709551612 and the text must
        // end in that number. The value is printed as an unsigned 64-bit decimal.
        EXPECT_EQ(family.toText(unknown), "Not Recognized: " + std::to_string(unknown));
        // Bit 63 is in none of the families. Read as a signed number it would print with a minus
        // sign, and cut to 32 bits it would look like 0 and give the zero text.
        const cl_ulong highest = 0x8000000000000000ull;
        EXPECT_EQ(family.toText(highest), "Not Recognized: 9223372036854775808");
        EXPECT_EQ(family.toText(~0ull), allText);
        const Pair& first = family.bits.front();
        const Pair& last = family.bits.back();
        // The last bit is put before the first in the expression, yet the text must follow the
        // table order. The highest bit is added to show that it disappears beside named ones.
        EXPECT_EQ(family.toText(static_cast<cl_ulong>(last.value | first.value) | highest),
                  first.name + " " + last.name);
    }
    // 0x40 lies between CL_MEM_COPY_HOST_PTR (0x20) and CL_MEM_HOST_WRITE_ONLY (0x80) and has no
    // name here. Alone it is reported as 64; together with bit 0x1 it is left out.
    EXPECT_EQ(memFlagsToString(0x40), "Not Recognized: 64");
    EXPECT_EQ(memFlagsToString(0x41), "CL_MEM_READ_WRITE");
}

// Covers two parsers: one takes exactly one name, the other a list. Both answer 0 for what they do
// not know instead of throwing, unlike the enumeration parsers.
TEST(MemoryFlags, ParsedFromText) {
    const std::vector<Pair> single = {
        NAMED(CL_MEM_READ_WRITE),      NAMED(CL_MEM_WRITE_ONLY),     NAMED(CL_MEM_READ_ONLY),
        NAMED(CL_MEM_USE_HOST_PTR),    NAMED(CL_MEM_ALLOC_HOST_PTR), NAMED(CL_MEM_COPY_HOST_PTR),
        NAMED(CL_MEM_HOST_WRITE_ONLY), NAMED(CL_MEM_HOST_READ_ONLY), NAMED(CL_MEM_HOST_NO_ACCESS)};
    for (const Pair& p : single) {
        EXPECT_EQ(GetSingleMemoryFlagFromString(p.name), static_cast<cl_mem_flags>(p.value));
        EXPECT_EQ(GetMemFlagsFromString(p.name), static_cast<cl_mem_flags>(p.value));
    }
    // The shared constants name exactly the flags the parser knows.
    for (const std::string& name : MEM_FLAG_NAMES) {
        // 0 stands for an unknown name, so a nonzero result proves that the parser recognizes this
        // constant.
        EXPECT_NE(GetSingleMemoryFlagFromString(name), 0u) << name;
    }
    // The single-name parser does not trim, so a trailing blank makes the name unknown. The list
    // parser accepts the same blank as a separator.
    EXPECT_EQ(GetSingleMemoryFlagFromString("CL_MEM_READ_ONLY "), 0u);
    EXPECT_EQ(GetSingleMemoryFlagFromString(""), 0u);

    // Blanks and commas separate names; a tab, a semicolon or a bar does not. " | " works because
    // the bar then stands alone as an unknown word that adds nothing, while "A|B" without blanks
    // is one unknown word and gives 0. Flags are combined with OR, so a repeated name counts once:
    // 0x1, 0x1 and 0x200 give 0x201.
    const std::vector<std::pair<std::string, cl_mem_flags>> lists = {
        {"CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR", 0xC},
        {"CL_MEM_READ_ONLY,CL_MEM_USE_HOST_PTR", 0xC},
        {"CL_MEM_READ_ONLY;CL_MEM_USE_HOST_PTR", 0},
        {"CL_MEM_READ_ONLY|CL_MEM_USE_HOST_PTR", 0},
        {"cl_mem_read_only", 0},
        {" CL_MEM_WRITE_ONLY ", 0x2},
        {"", 0},
        {" ,, ", 0},
        {",CL_MEM_COPY_HOST_PTR,", 0x20},
        {"CL_MEM_READ_WRITE\tCL_MEM_COPY_HOST_PTR", 0},
        {"CL_MEM_READ_WRITE CL_MEM_READ_WRITE, CL_MEM_HOST_NO_ACCESS", 0x201},
        {"CL_MEM_COPY_HOST_PTR CL_MEM_ALLOC_HOST_PTR CL_MEM_HOST_READ_ONLY", 0x130},
    };
    for (const auto& [text, flags] : lists) {
        EXPECT_EQ(GetMemFlagsFromString(text), flags) << "'" << text << "'";
    }
}

// Order and type are looked up independently, each with its own fallback, so a format of two
// unknown numbers still yields the braces and the comma.
TEST(ImageFormat, OrderAndTypeInBraces) {
    EXPECT_EQ(imageFormatToString({CL_RGBA, CL_UNORM_INT8}), "{CL_RGBA, CL_UNORM_INT8}");
    EXPECT_EQ(imageFormatToString({0x10C3, 0x10DF}), "{CL_ABGR, CL_UNORM_INT24}");
    EXPECT_EQ(imageFormatToString({0, 0}), "{Not Recognized, Not Recognized}");
}

// Pins shared texts that other code may join or compare, such as the log name built from prefix,
// number and extension.
TEST(SharedConstants, TextsAndOrder) {
    EXPECT_EQ(ERROR_LOG_PREFIX + "5010" + ERROR_LOG_EXTENSION, "VNError5010.log");
    const std::vector<std::string> names = {
        "CL_MEM_USE_HOST_PTR",   "CL_MEM_ALLOC_HOST_PTR",  "CL_MEM_COPY_HOST_PTR",
        "CL_MEM_READ_ONLY",      "CL_MEM_WRITE_ONLY",      "CL_MEM_READ_WRITE",
        "CL_MEM_HOST_READ_ONLY", "CL_MEM_HOST_WRITE_ONLY", "CL_MEM_HOST_NO_ACCESS"};
    // This has to stop the test on a mismatch, since the loop below indexes MEM_FLAG_NAMES up to
    // names.size() and would read past the end of a shorter list.
    ASSERT_EQ(MEM_FLAG_NAMES.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(MEM_FLAG_NAMES[i], names[i]) << i;
    }
    // Positions 0 and 2 are tied to named constants here, so the list cannot be reordered freely
    // even though it holds the same flags. The default is the use-host-pointer flag.
    EXPECT_EQ(DEFAULT_MEM_FLAGS, MEM_FLAG_NAMES[0]);
    EXPECT_EQ(MEM_FLAG_USE_HOST_PTR, MEM_FLAG_NAMES[0]);
    EXPECT_EQ(MEM_FLAG_COPY_HOST_PTR, MEM_FLAG_NAMES[2]);
    EXPECT_EQ(SAMPLER_TYPE_NAME, "sampler_t");
    EXPECT_EQ(IMAGE2D_TYPE_NAME, "image2d_t");
    EXPECT_EQ(PATH_SEPARATOR, "/");
}

} // namespace
