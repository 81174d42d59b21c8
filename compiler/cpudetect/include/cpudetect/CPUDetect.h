// CPUDetect.h - what the host processor offers the OpenCL CPU back end.
//
// The processor is described once per process: vendor, family and model, brand text and the
// instruction-set features that decide which code the back end may generate. Everything comes
// from CPUID (and XGETBV for the operating system's AVX support) through a CpuidSource, so that
// tests can describe processors this machine is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Utils {

enum ECPUFeatureSupport : std::uint32_t {
    CFS_SSE2 = 0x01,
    CFS_SSE3 = 0x02,
    CFS_SSSE3 = 0x04,
    CFS_SSE41 = 0x08,
    CFS_SSE42 = 0x10,
    CFS_AVX = 0x20,
    CFS_AVX2 = 0x40,
    CFS_FMA = 0x80,
};

// Processor generations that IsProcessorType can recognise; PT_ANY matches every processor of
// the genuine vendor.
enum EProcessorType {
    PT_ANY = 0,
    PT_FAMILY6_MODEL35_37 = 1,
    PT_FAMILY6_MODEL_E = 2,
    PT_FAMILY6_MODEL_F = 3,
    PT_FAMILY15_MODEL6 = 4,
    PT_FAMILY6_MODEL_A = 5,
};

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Where the detection reads the processor from.
class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    virtual CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
    // Extended control register 0; only asked for when the processor reports OSXSAVE.
    virtual std::uint64_t Xcr0() const = 0;
};

// The processor this process runs on.
class HostCpuidSource : public CpuidSource {
public:
    CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override;
    std::uint64_t Xcr0() const override;
};

class CPUDetect {
public:
    // The host processor, read on first use.
    static CPUDetect& GetInstance();

    // Reads the processor from the given source; the bypass variable is read here too.
    explicit CPUDetect(const CpuidSource& source);
    CPUDetect(const CPUDetect&) = delete;
    CPUDetect& operator=(const CPUDetect&) = delete;

    const char* GetBrandString() const { return m_brand.empty() ? nullptr : m_brand.c_str(); }
    std::uint8_t GetDisplayModel() const { return m_displayModel; }
    std::uint8_t GetFamily() const { return m_family; }
    std::uint32_t GetFeatures() const { return m_features; }
    std::uint32_t GetLogicalProcessors() const { return m_logicalProcessors; }
    std::uint8_t GetModel() const { return m_model; }
    std::uint8_t GetProcessorType() const { return m_processorType; }
    std::uint8_t GetStepping() const { return m_stepping; }
    const char* GetVendorString() const { return m_vendor.empty() ? nullptr : m_vendor.c_str(); }
    bool IsFeatureSupported(ECPUFeatureSupport feature) const;
    bool IsGenuineZavik() const;
    bool IsProcessorType(EProcessorType type) const;
    static bool ShouldBypassCPUCheck();

private:
    void Read(const CpuidSource& source);

    bool m_bypass = false;
    bool m_genuine = false;
    std::uint8_t m_stepping = 0;
    std::uint8_t m_model = 0;
    std::uint8_t m_displayModel = 0;
    std::uint8_t m_family = 0;
    std::uint8_t m_processorType = 0;
    std::string m_vendor;
    std::string m_brand;
    std::uint32_t m_features = 0;
    std::uint32_t m_logicalProcessors = 0;
};

// 0 when the host can run the CPU back end's code (SSE4.1), else -2852.
int IsCPUSupported();

// value = the variable's text and 0 when it exists; empty and -2800 otherwise.
int GetEnvVar(std::string& value, const std::string& name);

// Reads extended control register 0 into its low and high halves. The caller must know that the
// operating system enabled XSAVE (CPUID leaf 1, ECX bit 27); otherwise the instruction faults.
void hw_xgetbv(std::uint64_t registers[2]);

// Clears the upper halves of the AVX registers; only valid on a processor with AVX.
void Emit_VZeroUpper();

// Copies `bytes` bytes of `block` to a fresh area of the stack aligned to 128 bytes and calls
// `function` with no register arguments: it finds its arguments on the stack, as the first
// arguments that the calling convention passes there. The stack pointer is restored afterwards.
void CallKernel(std::size_t bytes, const void* block, void (*function)());

} // namespace Zavik::OpenCL::Utils
