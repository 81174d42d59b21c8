// TypedArray.h - the host values of one kernel argument: mCount elements of the OpenCL host
// type T, each made of components of type E.
//
// N is the vector width; width 3 is stored in the four-component type and its fourth component
// is padding that stays zero. TypedArray<unsigned short, float, 1> is the half array: it stores
// binary16 patterns and reads and writes them as float text. The member definitions are compiled
// once, for the 61 instantiations that VornakTypedVariable::Create makes.
#pragma once

#include "typedvalues/VornakTypedVariable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Zavik::OpenCL::Tools {

template <typename T, typename E, unsigned N> class TypedArray : public VornakTypedVariable {
public:
    TypedArray(const std::string& typeText, EVornakPrimitives primitive, unsigned count,
               const std::string& memFlags, const std::string& addressQualifier,
               const std::string& accessQualifier, ERYXArgIOMode ioMode);
    ~TypedArray() override;

    void Initialize(const char* bytes, std::size_t available) override;
    void Initialize(std::shared_ptr<char> block, char* bytes, std::size_t available) override;
    std::shared_ptr<char> PayloadBlock() const override { return mPayloadBlock; }
    using VornakTypedVariable::Initialize;

    const void* itemAt(unsigned index) const override;
    void* itemAt(unsigned index) override;
    const void* at(unsigned index, unsigned component) const override;
    std::string asString(unsigned index, unsigned component) const override;
    void asString(std::string& out) const override;
    void SetItemAt(unsigned index, unsigned component, const std::string& text) override;
    cl_int SetKernelArg(cl_kernel& kernel, unsigned argIndex) override;
    const void* DataPtr() const override { return mData; }
    unsigned OCLElemSize() const override { return sizeof(T); }
    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    void DumpOutputToFile(const std::string& path) override;
    int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) override;
    void SerializeVariable() override;
    unsigned SerializedDataSize() const override;
    void GetSerializedData(char** out) override;
    void InitValues(const std::string& text, bool randomize, bool zeroAll,
                    bool binaryFile) override;

    // Stores the component values of the raw values file at `path` in the host array `bytes`
    // of mCount elements as the file streams in: three per element for width 3, one float per
    // element for the half array, N otherwise. Returns how many it stored.
    std::size_t ReadBinaryFile(const std::string& path, unsigned char* bytes) const;

protected:
    void InitValuesFromCsv(const std::string& path, unsigned skip) override;

private:
    static constexpr bool kHalf = std::is_same_v<T, unsigned short> && std::is_same_v<E, float>;
    // Bytes of one stored component: the binary16 pattern for half, E otherwise.
    static constexpr std::size_t kStep = kHalf ? 2 : sizeof(E);

    unsigned char* componentPtr(unsigned index, unsigned component) const;
    // Writes the text of the stored component at `component` to `out`; returns the text's end.
    static char* componentText(char* out, const void* component);
    T* allocateZeroed() const;
    // Replaces the host array, releasing the previous one.
    void install(T* data);
    void refuseShortPayload(std::size_t available) const;
    // Stores an edited value, and a value from a value source (where a NaN has a fixed value).
    static void store(unsigned char* component, E value);
    static void storeInitial(unsigned char* component, E value);
    // Component values per element in value lists and files.
    std::size_t valuesPerElement() const { return kHalf ? 1 : mWidth; }
    void readBack(cl_command_queue& queue, cl_mem* memory);
    // What reading a values CSV file carries from row to row.
    struct CsvFill;
    // Reads row `index` (from 0) of a values CSV file, which starts at `row` and whose line ends
    // before `limit` or at it, into the new values of `fill`. Returns where the line ends; a
    // row with too few fields is refused.
    const char* readCsvRow(CsvFill& fill, uint32_t index, const char* row, const char* limit) const;

    // The values: an array of the array's own, or a received payload kept in its block.
    T* mData = nullptr;
    std::unique_ptr<T[]> mOwnData;
    std::shared_ptr<char> mPayloadBlock;
    cl_kernel_arg_address_qualifier mAddressQualifier = 0;
    cl_mem_flags mMemFlags = 0;
    cl_kernel_arg_access_qualifier mAccessQualifier = 0;
    ERYXArgIOMode mIOMode = ARG_INPUT;
};

} // namespace Zavik::OpenCL::Tools
