// VornakSamplerVariable.h - a sampler passed to a sampler argument.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <cstddef>
#include <string>

namespace Zavik::OpenCL::Tools {

class VornakSamplerVariable : public VornakBaseVariable {
public:
    // Memory space "__global", access "READ_WRITE", type "sampler_t", IO mode Input.
    VornakSamplerVariable(const std::string& name, bool normalizedCoordinates,
                          const std::string& addressingMode, const std::string& filterMode);
    // One serialised record of kind sampler, exactly `size` bytes.
    VornakSamplerVariable(const char* bytes, std::size_t size);
    ~VornakSamplerVariable() override;

    // A sampler has nothing to read back: 0, and no file.
    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    void serializeVariable() override;
    void print() const override;

    using VornakBaseVariable::UpdateProperties;
    virtual void UpdateProperties(const std::string& name, bool normalizedCoordinates,
                                  const std::string& addressingMode, const std::string& filterMode);

    bool NormalizedCoordinates() const { return mNormalizedCoordinates; }
    // OpenCL addressing and filter mode names, such as "CL_ADDRESS_CLAMP" and "CL_FILTER_LINEAR".
    std::string AddressingMode() const { return mAddressingMode; }
    std::string FilteringMode() const { return mFilterMode; }

private:
    bool mNormalizedCoordinates = false;
    std::string mAddressingMode;
    std::string mFilterMode;
};

} // namespace Zavik::OpenCL::Tools
