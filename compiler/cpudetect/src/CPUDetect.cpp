// CPUDetect.cpp - reading the processor's identity and features once per process.
#include "cpudetect/CPUDetect.h"

#include "common/CpuArchNames.h"
#include "common/HostCpu.h"

#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Utils {

namespace {

// Turns CPUID answers into the vendor, family, model, feature bits and brand text that callers
// query. GetInstance builds one object from the host on first use, and Read fills it in order:
// leaf 0, leaf 1, leaf 7 if AVX is usable, then the extended leaves. A return on the way leaves
// the remaining fields at their zero or empty defaults. The bypass, read in the constructor, makes
// the feature and vendor checks answer yes but leaves the stored values as read.
constexpr char kGenuineVendor[] = "GenuineZavik";

constexpr std::uint32_t kExtendedBase = 0x80000000u;
constexpr std::uint32_t kFirstBrandLeaf = 0x80000002u;
constexpr std::uint32_t kLastBrandLeaf = 0x80000004u;

bool Bit(std::uint32_t value, unsigned bit) {
    return (value >> bit) & 1u;
}

// Takes the lowest byte first, the order in which CPUID packs text: 0x756e6547 gives "Genu".
void AppendRegister(std::string& text, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        text.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

} // namespace

CpuidRegisters HostCpuidSource::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const {
    // The slots stand for EAX, EBX, ECX and EDX; CPUID takes the leaf in EAX and the subleaf in
    // ECX, hence the third slot.
    std::uint64_t registers[4] = {leaf, 0, subleaf, 0};
    hw_cpuid(registers);
    CpuidRegisters r;
    r.eax = static_cast<std::uint32_t>(registers[0]);
    r.ebx = static_cast<std::uint32_t>(registers[1]);
    r.ecx = static_cast<std::uint32_t>(registers[2]);
    r.edx = static_cast<std::uint32_t>(registers[3]);
    return r;
}

std::uint64_t HostCpuidSource::Xcr0() const {
    std::uint64_t halves[2] = {0, 0};
    hw_xgetbv(halves);
    return halves[0] | (halves[1] << 32);
}

void hw_xgetbv(std::uint64_t registers[2]) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // ECX = 0 selects extended control register 0, and the result comes back split over EDX and
    // EAX.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    registers[0] = low;
    registers[1] = high;
}

void Emit_VZeroUpper() {
    // The memory clobber keeps the compiler from moving memory accesses across the instruction.
    __asm__ volatile("vzeroupper" ::: "memory");
}

extern "C" void zavik_call_kernel(std::size_t bytes, const void* block, void (*function)());

void CallKernel(std::size_t bytes, const void* block, void (*function)()) {
    zavik_call_kernel(bytes, block, function);
}

CPUDetect& CPUDetect::GetInstance() {
    static const HostCpuidSource host;
    // Initialisation of a local static runs once even when several threads arrive together, and
    // host is ready before it is read here.
    static CPUDetect instance(host);
    return instance;
}

CPUDetect::CPUDetect(const CpuidSource& source) : m_bypass(ShouldBypassCPUCheck()) {
    Read(source);
}

void CPUDetect::Read(const CpuidSource& source) {
    const CpuidRegisters leaf0 = source.Cpuid(0, 0);
    const std::uint32_t maxLeaf = leaf0.eax;
    // The vendor text is spread over EBX, EDX and ECX in that order, not in register order.
    AppendRegister(m_vendor, leaf0.ebx);
    AppendRegister(m_vendor, leaf0.edx);
    AppendRegister(m_vendor, leaf0.ecx);
    // The vendor text ends at its first zero byte, as the zero-terminated copy would.
    m_vendor.resize(std::strlen(m_vendor.c_str()));
    m_genuine = m_vendor == kGenuineVendor;

    // A processor that does not even report leaf 1 offers nothing the back end needs.
    if (maxLeaf < 1) {
        return;
    }
    const CpuidRegisters leaf1 = source.Cpuid(1, 0);
    m_stepping = leaf1.eax & 0xf;
    m_model = (leaf1.eax >> 4) & 0xf;
    // The extended model forms the high four bits. For EAX = 0x30678 the stepping is 8, the model
    // 7, the family 6 and the display model 0x37.
    m_displayModel = static_cast<std::uint8_t>((((leaf1.eax >> 16) & 0xf) << 4) | m_model);
    // This is the base family alone, at most 15; the extended family field is not added.
    m_family = (leaf1.eax >> 8) & 0xf;
    m_processorType = (leaf1.eax >> 12) & 0x3;
    m_logicalProcessors = (leaf1.ebx >> 16) & 0xff;
    if (Bit(leaf1.edx, 26)) {
        m_features |= CFS_SSE2;
    }
    if (Bit(leaf1.ecx, 0)) {
        m_features |= CFS_SSE3;
    }
    if (Bit(leaf1.ecx, 9)) {
        m_features |= CFS_SSSE3;
    }
    if (Bit(leaf1.ecx, 19)) {
        m_features |= CFS_SSE41;
    }
    if (Bit(leaf1.ecx, 20)) {
        m_features |= CFS_SSE42;
    }

    // AVX counts only when the operating system saves the SSE and AVX register state. XGETBV
    // itself faults unless the system enabled XSAVE (OSXSAVE), so that bit is checked first.
    const bool avx = Bit(leaf1.ecx, 28);
    const bool osxsave = Bit(leaf1.ecx, 27);
    if (avx && osxsave && (source.Xcr0() & 0x6) == 0x6) {
        m_features |= CFS_AVX;
        // FMA and AVX2 work on the AVX registers, so they are recorded only once AVX itself
        // counts.
        if (Bit(leaf1.ecx, 12)) {
            m_features |= CFS_FMA;
        }
        // Leaf 7 is asked for only when the processor reports it, because a leaf above the maximum
        // does not return feature bits.
        if (maxLeaf >= 7 && Bit(source.Cpuid(7, 0).ebx, 5)) {
            m_features |= CFS_AVX2;
        }
    }

    const std::uint32_t maxExtended = source.Cpuid(kExtendedBase, 0).eax;
    // The brand text needs all leaves up to 0x80000004; with fewer, m_brand stays empty and
    // GetBrandString returns null.
    if (maxExtended <= 0x80000003u) {
        return;
    }
    // Three leaves of 16 bytes fill offsets 0 to 47, and the zeroed rest ends the text even if the
    // processor sends no zero byte.
    char brand[64] = {};
    for (std::uint32_t leaf = kExtendedBase; leaf <= maxExtended && leaf <= kLastBrandLeaf;
         ++leaf) {
        if (leaf < kFirstBrandLeaf) {
            continue;
        }
        const CpuidRegisters r = source.Cpuid(leaf, 0);
        const std::uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        std::memcpy(brand + 16 * (leaf - kFirstBrandLeaf), words, sizeof words);
    }
    m_brand = brand;
}

bool CPUDetect::IsFeatureSupported(ECPUFeatureSupport feature) const {
    return m_bypass || (m_features & feature) != 0;
}

bool CPUDetect::IsGenuineZavik() const {
    return m_bypass || m_genuine;
}

bool CPUDetect::IsProcessorType(EProcessorType type) const {
    // The bypass gets past this vendor check only; the family and model below are still compared
    // with what the processor reported.
    if (!IsGenuineZavik()) {
        return false;
    }
    switch (type) {
    case PT_ANY:
        return true;
    case PT_FAMILY6_MODEL35_37:
        return m_family == 6 &&
               (m_displayModel == 0x35 || m_displayModel == 0x36 || m_displayModel == 0x37);
    case PT_FAMILY6_MODEL_E:
        // Compares the base model, so display models 0x1E and 0x2E both match.
        return m_family == 6 && m_model == 0xE;
    case PT_FAMILY6_MODEL_F:
        return m_family == 6 && m_model == 0xF;
    case PT_FAMILY15_MODEL6:
        return m_family == 15 && m_model == 6;
    case PT_FAMILY6_MODEL_A:
        return m_family == 6 && m_model == 0xA;
    }
    return false;
}

bool CPUDetect::ShouldBypassCPUCheck() {
    std::string value;
    // The variable counts as soon as it exists, whatever its value, even when empty.
    return GetEnvVar(value, Tools::kCpuDetectBypassVariable) == 0;
}

int IsCPUSupported() {
    return CPUDetect::GetInstance().IsFeatureSupported(CFS_SSE41) ? 0 : -2852;
}

int GetEnvVar(std::string& value, const std::string& name) {
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) {
        value.clear();
        return -2800;
    }
    value = text;
    return 0;
}

} // namespace Zavik::OpenCL::Utils
