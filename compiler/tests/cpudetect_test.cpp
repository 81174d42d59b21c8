// Feature detection over described processors, and over this host against /proc/cpuinfo.
#include "cpudetect/CPUDetect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Utils;

namespace {

// A processor described leaf by leaf; leaves not described read as zeros. Records what was asked.
class FakeCpuid : public CpuidSource {
public:
    // The leaf is recorded before the lookup, so a test can prove that a leaf was never read, even
    // one that is described. The lookup uses find because a const method cannot use operator[],
    // and an absent leaf must not become a described one.
    CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
        asked.insert(leaf);
        if (leaf == 7) {
            leaf7Subleaf = subleaf;
        }
        const auto it = leaves.find(leaf);
        return it == leaves.end() ? CpuidRegisters{} : it->second;
    }
    std::uint64_t Xcr0() const override {
        ++xcr0Reads;
        return xcr0;
    }

    std::map<std::uint32_t, CpuidRegisters> leaves;
    // Bit 0 stands for x87 state, bit 1 for SSE and bit 2 for AVX, so 0x7 is an OS that saves all
    // three.
    std::uint64_t xcr0 = 0x7;
    // The records are mutable because the interface methods that fill them are const.
    mutable std::set<std::uint32_t> asked;
    mutable int xcr0Reads = 0;
    // Starts at a value no test expects, so that finding 0 proves leaf 7 was really read, and with
    // that sub-leaf.
    mutable std::uint32_t leaf7Subleaf = 0xffffffff;
};

// Copies the characters in memory order, which is how CPUID packs text into a register: "Genu"
// becomes 0x756E6547 on x86. The argument needs at least four characters; a terminator is not
// copied.
std::uint32_t Word(const char* four) {
    std::uint32_t w = 0;
    std::memcpy(&w, four, 4);
    return w;
}

constexpr std::uint32_t kSse2 = 1u << 26;                                        // EDX
constexpr std::uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19;    // ECX
constexpr std::uint32_t kSse42 = 1u << 20, kFma = 1u << 12, kOsxsave = 1u << 27; // ECX
constexpr std::uint32_t kAvx = 1u << 28;                                         // ECX
constexpr std::uint32_t kAvx2 = 1u << 5;                                         // leaf 7 EBX

// A processor of the genuine vendor with every feature, an OS that saves AVX state and a brand.
FakeCpuid FullProcessor() {
    // The braces below fill EAX, EBX, ECX, EDX in that order. The vendor pieces therefore stand as
    // "Genu", "avik", "ineZ" and give "GenuineZavik" only when EDX is read before ECX.
    FakeCpuid cpu;
    // The vendor text is EBX, EDX, ECX in this order.
    cpu.leaves[0] = {13, Word("Genu"), Word("avik"), Word("ineZ")};
    // stepping 3, model 0xA, family 6, type 1, extended model 3 -> display model 0x3A
    cpu.leaves[1] = {(3u << 16) | (1u << 12) | (6u << 8) | (0xAu << 4) | 3u, 8u << 16,
                     kSse3 | kSsse3 | kSse41 | kSse42 | kFma | kOsxsave | kAvx, kSse2};
    cpu.leaves[7] = {0, kAvx2, 0, 0};
    // The highest extended leaf must reach 0x80000004, the last of the three brand leaves, or no
    // brand is reported.
    cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
    // 48 characters, 16 for each of three leaves, plus the terminator. The padding is part of the
    // text, so a change of wording must keep the length.
    const char brand[49] = "  Zavik(R) Test Processor 4.00GHz               ";
    for (std::uint32_t i = 0; i < 3; ++i) {
        CpuidRegisters r;
        std::memcpy(&r.eax, brand + 16 * i, 4);
        std::memcpy(&r.ebx, brand + 16 * i + 4, 4);
        std::memcpy(&r.ecx, brand + 16 * i + 8, 4);
        std::memcpy(&r.edx, brand + 16 * i + 12, 4);
        cpu.leaves[0x80000002u + i] = r;
    }
    return cpu;
}

// The bypass variable makes the feature, vendor and type tests answer true. It is cleared before
// each test in case the shell has set it, and afterwards so that a test that sets it cannot affect
// the next.
class CpuDetectTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("OCL_CFG_BYPASS_CPU_DETECT"); }
    void TearDown() override { unsetenv("OCL_CFG_BYPASS_CPU_DETECT"); }
};

const ECPUFeatureSupport kAllFeatures[] = {CFS_SSE2,  CFS_SSE3, CFS_SSSE3, CFS_SSE41,
                                           CFS_SSE42, CFS_AVX,  CFS_AVX2,  CFS_FMA};

} // namespace

TEST_F(CpuDetectTest, ReadsIdentityFeaturesAndBrand) {
    const FakeCpuid cpu = FullProcessor();
    const CPUDetect detect(cpu);
    EXPECT_STREQ(detect.GetVendorString(), "GenuineZavik");
    EXPECT_TRUE(detect.IsGenuineZavik());
    EXPECT_EQ(detect.GetStepping(), 3);
    EXPECT_EQ(detect.GetModel(), 0xA);
    // The extended model supplies the high digit: (3 << 4) | 0xA is 0x3A, while GetModel gives the
    // bare 0xA.
    EXPECT_EQ(detect.GetDisplayModel(), 0x3A);
    EXPECT_EQ(detect.GetFamily(), 6);
    EXPECT_EQ(detect.GetProcessorType(), 1);
    // The count sits in bits 16 to 23 of leaf 1 EBX, which FullProcessor fills with 8 << 16.
    EXPECT_EQ(detect.GetLogicalProcessors(), 8u);
    EXPECT_EQ(detect.GetFeatures(), 0xFFu);
    EXPECT_STREQ(detect.GetBrandString(), "  Zavik(R) Test Processor 4.00GHz               ");
    EXPECT_EQ(cpu.leaf7Subleaf, 0u) << "leaf 7 must be read with sub-leaf 0";
}

TEST_F(CpuDetectTest, AvxWithoutOperatingSystemSupportCountsForNothing) {
    struct Case {
        const char* what;
        std::uint64_t xcr0;
        bool osxsave;
    };
    // 0x3 lacks bit 2 and 0x5 lacks bit 1; AVX needs both. The last row keeps the full 0x7, so
    // only the cleared OSXSAVE bit can turn AVX off.
    const Case cases[] = {
        {"XCR0 without AVX state", 0x3, true},
        {"XCR0 without SSE state", 0x5, true},
        {"XSAVE not enabled by the OS", 0x7, false},
    };
    for (const Case& c : cases) {
        // A new processor for each case also starts the XCR0 read counter at zero.
        FakeCpuid cpu = FullProcessor();
        cpu.xcr0 = c.xcr0;
        if (!c.osxsave) {
            cpu.leaves[1].ecx &= ~kOsxsave;
        }
        const CPUDetect detect(cpu);
        EXPECT_FALSE(detect.IsFeatureSupported(CFS_AVX)) << c.what;
        EXPECT_FALSE(detect.IsFeatureSupported(CFS_AVX2)) << c.what;
        EXPECT_FALSE(detect.IsFeatureSupported(CFS_FMA)) << c.what;
        // SSE4.2 does not depend on the AVX state, so it must survive in all three cases.
        EXPECT_TRUE(detect.IsFeatureSupported(CFS_SSE42)) << c.what;
        if (!c.osxsave) {
            // XGETBV faults when the OS has not enabled XSAVE: it must not be executed.
            EXPECT_EQ(cpu.xcr0Reads, 0);
        }
    }
}

// EAX of leaves 0 and 0x80000000 names the highest leaf that may be read. Each block lowers one of
// them and leaves the higher leaves described, so a read past the limit would show in the results
// or in the record.
TEST_F(CpuDetectTest, ShortLeavesEndTheReading) {
    {
        FakeCpuid cpu = FullProcessor();
        // One short of 0x80000004: a brand that cannot be read whole is not started, and the
        // result is null instead of a partial text.
        cpu.leaves[0x80000000u].eax = 0x80000003u;
        const CPUDetect detect(cpu);
        EXPECT_EQ(detect.GetBrandString(), nullptr);
        EXPECT_EQ(cpu.asked.count(0x80000002u), 0u);
        EXPECT_EQ(detect.GetFeatures(), 0xFFu);
    }
    {
        // Highest standard leaf 6: the leaf 7 bits are not this processor's.
        FakeCpuid cpu = FullProcessor();
        cpu.leaves[0].eax = 6;
        const CPUDetect detect(cpu);
        EXPECT_FALSE(detect.IsFeatureSupported(CFS_AVX2));
        EXPECT_TRUE(detect.IsFeatureSupported(CFS_AVX));
        EXPECT_EQ(cpu.asked.count(7), 0u);
    }
    {
        FakeCpuid cpu = FullProcessor();
        cpu.leaves[0].eax = 0;
        const CPUDetect detect(cpu);
        // Features come from leaves 1 and 7, both above a highest leaf of 0.
        EXPECT_EQ(detect.GetFeatures(), 0u);
        EXPECT_EQ(cpu.asked.count(1), 0u);
    }
}

// Only the vendor changes; family 6 and model 0xA stay. Even PT_ANY must fail, so it means any
// processor of the genuine vendor.
TEST_F(CpuDetectTest, OtherVendorIsNoProcessorType) {
    FakeCpuid cpu = FullProcessor();
    cpu.leaves[0].ecx = Word("avix"); // "GenuineZavix"
    const CPUDetect detect(cpu);
    EXPECT_FALSE(detect.IsGenuineZavik());
    EXPECT_FALSE(detect.IsProcessorType(PT_ANY));
    EXPECT_FALSE(detect.IsProcessorType(PT_FAMILY6_MODEL_A));
}

TEST_F(CpuDetectTest, ProcessorTypesByFamilyAndModel) {
    struct Case {
        std::uint32_t family, model, extendedModel;
        EProcessorType type;
        bool expected;
    };
    // PT_FAMILY6_MODEL35_37 goes by the display model: extended 3 with model 5 is 0x35 and
    // matches, while 0x38 and 0x25 fall outside. PT_FAMILY6_MODEL_E accepts extended models 0 and
    // 2 alike. The last row passes the bare number 6 as a type and expects false for a processor
    // that PT_FAMILY6_MODEL_A accepts.
    const Case cases[] = {
        {6, 0x5, 3, PT_FAMILY6_MODEL35_37, true},
        {6, 0x7, 3, PT_FAMILY6_MODEL35_37, true},
        {6, 0x8, 3, PT_FAMILY6_MODEL35_37, false},
        {6, 0x5, 2, PT_FAMILY6_MODEL35_37, false},
        {6, 0xE, 0, PT_FAMILY6_MODEL_E, true},
        {6, 0xE, 2, PT_FAMILY6_MODEL_E, true},
        {6, 0xF, 0, PT_FAMILY6_MODEL_F, true},
        {15, 6, 0, PT_FAMILY15_MODEL6, true},
        {6, 6, 0, PT_FAMILY15_MODEL6, false},
        {6, 0xA, 0, PT_FAMILY6_MODEL_A, true},
        {7, 0xA, 0, PT_FAMILY6_MODEL_A, false},
        {6, 0xA, 0, static_cast<EProcessorType>(6), false},
    };
    for (const Case& c : cases) {
        FakeCpuid cpu = FullProcessor();
        // Packs the leaf 1 signature with stepping, type and extended family left at zero. Family
        // 6, model 5, extended model 3 gives 0x30650.
        cpu.leaves[1].eax = (c.extendedModel << 16) | (c.family << 8) | (c.model << 4);
        const CPUDetect detect(cpu);
        EXPECT_EQ(detect.IsProcessorType(c.type), c.expected)
            << "family " << c.family << " model " << c.model << " ext " << c.extendedModel
            << " type " << c.type;
    }
}

TEST_F(CpuDetectTest, BypassVariableAnswersEveryTestTrueEvenWhenEmpty) {
    FakeCpuid bare;
    // The highest leaf is 1 and leaf 1 is not described, so its feature bits all read as zero.
    bare.leaves[0] = {1, Word("Othe"), Word("rCPU"), Word("Vend")};
    {
        // The ordinary answers are checked first, so that the later true ones can only come from
        // the variable.
        const CPUDetect detect(bare);
        EXPECT_FALSE(detect.IsFeatureSupported(CFS_SSE41));
        EXPECT_FALSE(detect.IsGenuineZavik());
    }
    // Being set is what counts, not the value. The second detection is built after this call, so
    // the test does not depend on whether the variable is read at construction or at each
    // question.
    setenv("OCL_CFG_BYPASS_CPU_DETECT", "", 1);
    EXPECT_TRUE(CPUDetect::ShouldBypassCPUCheck());
    const CPUDetect detect(bare);
    for (ECPUFeatureSupport f : kAllFeatures) {
        EXPECT_TRUE(detect.IsFeatureSupported(f)) << f;
    }
    EXPECT_TRUE(detect.IsGenuineZavik());
    EXPECT_TRUE(detect.IsProcessorType(PT_ANY));
}

TEST_F(CpuDetectTest, GetEnvVarTellsMissingFromEmpty) {
    // The old text shows that a missing variable also clears the output, besides returning -2800.
    std::string value = "stale";
    EXPECT_EQ(GetEnvVar(value, "KIT_SURELY_UNSET_VARIABLE"), -2800);
    EXPECT_EQ(value, "");
    setenv("KIT_CPUDETECT_PROBE", "", 1);
    EXPECT_EQ(GetEnvVar(value, "KIT_CPUDETECT_PROBE"), 0);
    EXPECT_EQ(value, "");
    // Removed here because TearDown clears only the bypass variable.
    unsetenv("KIT_CPUDETECT_PROBE");
}

// The host as the detection sees it must agree with what the kernel reports.
TEST_F(CpuDetectTest, HostMatchesProcCpuinfo) {
    std::ifstream in("/proc/cpuinfo");
    ASSERT_TRUE(in) << "no /proc/cpuinfo";
    std::map<std::string, std::string> fields;
    std::string line;
    // Stops at the first blank line, which ends the entry of the first processor.
    while (std::getline(in, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        // The kernel pads keys with tabs before the colon. For a key of nothing but blanks, npos +
        // 1 wraps to 0 and the whole key is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        // Skips the colon and the space after it. A line that ends at its colon has no such space,
        // and substr would throw for a start past the end, so the value becomes empty.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        fields[key] = value;
    }
    // Whole words are compared, so "avx" is not found merely because "avx2" is present.
    std::set<std::string> flags;
    std::istringstream words(fields["flags"]);
    for (std::string flag; words >> flag;) {
        flags.insert(flag);
    }
    ASSERT_FALSE(flags.empty());

    const HostCpuidSource host;
    const CPUDetect detect(host);
    // "pni" is the kernel's name for SSE3.
    const std::pair<ECPUFeatureSupport, const char*> expected[] = {
        {CFS_SSE2, "sse2"},    {CFS_SSE3, "pni"}, {CFS_SSSE3, "ssse3"}, {CFS_SSE41, "sse4_1"},
        {CFS_SSE42, "sse4_2"}, {CFS_AVX, "avx"},  {CFS_AVX2, "avx2"},   {CFS_FMA, "fma"},
    };
    for (const auto& [feature, flag] : expected) {
        EXPECT_EQ(detect.IsFeatureSupported(feature), flags.count(flag) == 1) << flag;
    }
    EXPECT_STREQ(detect.GetVendorString(), fields["vendor_id"].c_str());
    EXPECT_EQ(detect.GetStepping(), std::stoul(fields["stepping"]));
    const unsigned long family = std::stoul(fields["cpu family"]);
    if (family == 6 || family == 15) {
        EXPECT_EQ(detect.GetDisplayModel(), std::stoul(fields["model"]));
    }
    // Must stop the test on null, since the next line builds a std::string from the pointer.
    ASSERT_NE(detect.GetBrandString(), nullptr);
    std::string brand = detect.GetBrandString();
    // The detection keeps the padding of the brand, so the blanks at both ends are removed before
    // the comparison.
    brand.erase(0, brand.find_first_not_of(' '));
    brand.erase(brand.find_last_not_of(' ') + 1);
    EXPECT_EQ(brand, fields["model name"]);

    // The process-wide instance describes the same processor.
    EXPECT_EQ(CPUDetect::GetInstance().GetFeatures(), detect.GetFeatures());
    // Support hinges on SSE4.1 alone: 0 with it, -2852 without. SetUp has cleared the bypass, so
    // the real bits decide.
    EXPECT_EQ(IsCPUSupported(), detect.IsFeatureSupported(CFS_SSE41) ? 0 : -2852);
}

namespace {

// Shared with the test, because the function is called through a pointer type without parameters
// or result.
long g_stackArguments[3];

// Six register arguments that CallKernel leaves undefined, then three that the convention passes
// on the stack: those are the block's bytes.
void StoreStackArguments(long, long, long, long, long, long, long first, long second, long third) {
    g_stackArguments[0] = first;
    g_stackArguments[1] = second;
    g_stackArguments[2] = third;
}

} // namespace

TEST(CallKernelTest, FunctionFindsTheBlockAsItsStackArguments) {
    // A negative value and one wider than 32 bits would reveal a slot that was truncated or badly
    // extended.
    const long block[3] = {11, -22, 0x1234567890L};
    // The block's size moves the aligned area around; every size must deliver the same bytes.
    for (std::size_t padding : {0u, 8u, 120u, 4096u}) {
        std::vector<long> withTail(block, block + 3);
        // Adds 0, 1, 15 or 512 filler elements, for blocks of 24, 32, 144 and 4120 bytes. The
        // first and last are not multiples of 16 and the others are, so both kinds of alignment
        // occur.
        withTail.resize(3 + padding / sizeof(long), 99);
        // Cleared each round, so values left by the previous size cannot satisfy the checks.
        g_stackArguments[0] = g_stackArguments[1] = g_stackArguments[2] = 0;
        // The size is in bytes. The cast drops the real nine-parameter type, so the arguments
        // arrive only if CallKernel places the start of the block where the callee looks for its
        // seventh argument.
        CallKernel(withTail.size() * sizeof(long), withTail.data(),
                   reinterpret_cast<void (*)()>(&StoreStackArguments));
        EXPECT_EQ(g_stackArguments[0], 11) << padding;
        EXPECT_EQ(g_stackArguments[1], -22) << padding;
        EXPECT_EQ(g_stackArguments[2], 0x1234567890L) << padding;
    }
}
