// TypedArray.cpp - the members of TypedArray<T,E,N>, compiled for the 61 arrays the factory
// makes.
#include "typedvalues/TypedArray.h"

#include "TypedArrayFamilies.h"
#include "ValueText.h"
#include "typedvalues/RandomGenerator.h"
#include "typedvalues/TypedChecker.h"

#include "common/ClTexts.h"
#include "common/HalfFloat.h"
#include "common/HostClock.h"
#include "common/HostQueries.h"
#include "common/KitError.h"
#include "common/Stringify.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace Zavik::OpenCL::Tools {

namespace {

std::string indexMessage(unsigned index, uint32_t count) {
    return "Cannot access index " + stringify<unsigned int>(index) +
           " as it exceeds variable size (" + stringify<unsigned int>(count) + ")";
}

std::string componentMessage(unsigned component, uint32_t width) {
    return "Cannot access index " + stringify<unsigned int>(component) +
           " as it exceeds variable type size (" + stringify<unsigned int>(width) + ")";
}

// Room for the longest component text: a double's 15 digits with sign, point and exponent.
constexpr std::size_t kComponentTextRoom = 32;

// Writes the text of one component value at `out` and returns its end: integers in plain decimal
// (char values as numbers, never as characters), floats with 6 and doubles with 15 significant
// digits in general notation, "inf", "nan" and their negatives as such; the text a stream of the
// classic locale gives them, whatever the process locale.
template <typename E> char* componentChars(char* out, E value) {
    char* const room = out + kComponentTextRoom;
    if constexpr (std::is_same_v<E, char>) {
        return std::to_chars(out, room, static_cast<int>(value)).ptr;
    } else if constexpr (std::is_same_v<E, unsigned char>) {
        return std::to_chars(out, room, static_cast<unsigned int>(value)).ptr;
    } else if constexpr (std::is_floating_point_v<E>) {
        return std::to_chars(out, room, value, std::chars_format::general,
                             std::numeric_limits<E>::digits10)
            .ptr;
    } else {
        return std::to_chars(out, room, value).ptr;
    }
}

std::string notEnoughElementsMessage(uint32_t line, const std::string& path, unsigned found,
                                     const std::string& text, uint32_t width,
                                     const std::string& typeText) {
    const std::string rule(44, '-');
    return "Not enough elements found in line " + stringify<unsigned int>(line) + " of " + path +
           " - found only " + stringify<unsigned int>(found) + " element(s) in:\n" + rule + "\n" +
           text + "\n" + rule + "\ninstead of " + stringify<unsigned int>(width) + " needed for " +
           typeText;
}

// Where one line of a values CSV file ends, found only once it is needed: a row of plain numbers
// is walked once, each number ending its field where it ends. The line ends at its line feed (or
// at the limit, the end of the bytes read); its fields end before a carriage return that comes
// right before that, as spreadsheet programs end their lines.
class CsvLine {
public:
    CsvLine(const char* row, const char* limit) : mRow(row), mLimit(limit) {}

    // The line ends at `end`.
    void endAt(const char* end) {
        mLineEnd = end;
        mFieldsEnd = end > mRow && end[-1] == '\r' ? end - 1 : end;
    }
    // Where the fields end; while that is not known, the line feed is looked for from `from` on.
    const char* fieldsEndFrom(const char* from) {
        if (mLineEnd == nullptr) {
            const auto* feed = static_cast<const char*>(
                std::memchr(from, '\n', static_cast<std::size_t>(mLimit - from)));
            endAt(feed == nullptr ? mLimit : feed);
        }
        return mFieldsEnd;
    }
    // Whether a field that stops at `p` stops at the line's end.
    bool endsLine(const char* p) const {
        return p == mLimit || *p == '\n' || (*p == '\r' && (p + 1 == mLimit || p[1] == '\n'));
    }
    // Null while not known.
    const char* fieldsEnd() const { return mFieldsEnd; }
    const char* lineEnd() const { return mLineEnd; }

private:
    const char* mRow;
    const char* mLimit;
    const char* mLineEnd = nullptr;
    const char* mFieldsEnd = nullptr;
};

} // namespace

template <typename T, typename E, unsigned N>
TypedArray<T, E, N>::TypedArray(const std::string& typeText, EVornakPrimitives primitive,
                                unsigned count, const std::string& memFlags,
                                const std::string& addressQualifier,
                                const std::string& accessQualifier, ERYXArgIOMode ioMode)
    : VornakTypedVariable(typeText, primitive, N), mIOMode(ioMode) {
    // The byte size must also fit its 32-bit field, whatever the device allows.
    const uint64_t limit =
        std::min<uint64_t>(mBufferMaxMemAllocSize.load(), std::numeric_limits<uint32_t>::max());
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > limit) {
        throw KitError("Maximum allowed buffer size on '" + getLocalHostName() + "' for " +
                       deviceTypeToString(mCLDeviceType.load()) + " device is " +
                       stringify<unsigned long>(limit / sizeof(T)));
    }
    mMemFlags = GetMemFlagsFromString(memFlags);
    mAccessQualifier = GetAccessQualifierFromString(accessQualifier);
    mAddressQualifier = GetAddressQualifierFromString(addressQualifier);
    mCount = count;
    mByteSize = static_cast<uint32_t>(bytes);
}

template <typename T, typename E, unsigned N> TypedArray<T, E, N>::~TypedArray() = default;

template <typename T, typename E, unsigned N> T* TypedArray<T, E, N>::allocateZeroed() const {
    T* data = new T[mCount];
    std::memset(static_cast<void*>(data), 0, mByteSize);
    return data;
}

template <typename T, typename E, unsigned N> void TypedArray<T, E, N>::install(T* data) {
    mOwnData.reset(data);
    mPayloadBlock.reset();
    mData = data;
}

template <typename T, typename E, unsigned N>
unsigned char* TypedArray<T, E, N>::componentPtr(unsigned index, unsigned component) const {
    if (index >= mCount) {
        throw KitError(indexMessage(index, mCount));
    }
    if (component >= mWidth) {
        throw KitError(componentMessage(component, mWidth));
    }
    return reinterpret_cast<unsigned char*>(mData) + static_cast<std::size_t>(index) * sizeof(T) +
           component * kStep;
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::store(unsigned char* component, E value) {
    if constexpr (kHalf) {
        const cl_half bits = float2half_rte(value);
        std::memcpy(component, &bits, sizeof(bits));
    } else {
        std::memcpy(component, &value, sizeof(E));
    }
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::storeInitial(unsigned char* component, E value) {
    // A NaN from a value source becomes a fixed value (0 for half); an edit keeps it.
    if constexpr (kHalf) {
        const cl_half bits = std::isnan(value) ? cl_half(0) : float2half_rte(value);
        std::memcpy(component, &bits, sizeof(bits));
    } else if constexpr (std::is_floating_point_v<E>) {
        if (std::isnan(value)) {
            value = static_cast<E>(0.2461f);
        }
        std::memcpy(component, &value, sizeof(E));
    } else {
        std::memcpy(component, &value, sizeof(E));
    }
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::refuseShortPayload(std::size_t available) const {
    if (available < mByteSize) {
        throw KitError("The values of " + mTypeText + " need " +
                       stringify<unsigned int>(mByteSize) + " bytes but only " +
                       stringify<unsigned long>(available) + " were received");
    }
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::Initialize(const char* bytes, std::size_t available) {
    if (bytes == nullptr) {
        install(allocateZeroed());
        return;
    }
    refuseShortPayload(available);
    // Every byte is written by the copy, so the new array is not zeroed first.
    std::unique_ptr<T[]> data(new T[mCount]);
    if (mByteSize != 0) {
        std::memcpy(static_cast<void*>(data.get()), bytes, mByteSize);
    }
    install(data.release());
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::Initialize(std::shared_ptr<char> block, char* bytes,
                                     std::size_t available) {
    if (!block || bytes == nullptr || reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) != 0) {
        Initialize(static_cast<const char*>(bytes), available);
        return;
    }
    refuseShortPayload(available);
    mOwnData.reset();
    mPayloadBlock = std::move(block);
    mData = reinterpret_cast<T*>(bytes);
}

template <typename T, typename E, unsigned N>
const void* TypedArray<T, E, N>::itemAt(unsigned index) const {
    if (index >= mCount) {
        throw KitError(indexMessage(index, mCount));
    }
    return mData + index;
}

template <typename T, typename E, unsigned N> void* TypedArray<T, E, N>::itemAt(unsigned index) {
    return const_cast<void*>(static_cast<const TypedArray*>(this)->itemAt(index));
}

template <typename T, typename E, unsigned N>
const void* TypedArray<T, E, N>::at(unsigned index, unsigned component) const {
    return componentPtr(index, component);
}

template <typename T, typename E, unsigned N>
char* TypedArray<T, E, N>::componentText(char* out, const void* component) {
    if constexpr (kHalf) {
        cl_half bits;
        std::memcpy(&bits, component, sizeof(bits));
        return componentChars<float>(out, half2float(bits));
    } else {
        E value;
        std::memcpy(&value, component, sizeof(E));
        return componentChars<E>(out, value);
    }
}

template <typename T, typename E, unsigned N>
std::string TypedArray<T, E, N>::asString(unsigned index, unsigned component) const {
    char text[kComponentTextRoom];
    return std::string(text, componentText(text, at(index, component)));
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::asString(std::string& out) const {
    std::string text;
    char component[kComponentTextRoom];
    for (uint32_t i = 0; i < mCount; ++i) {
        for (uint32_t c = 0; c < mWidth; ++c) {
            if (c > 0) {
                text += ',';
            }
            text.append(component, componentText(component, at(i, c)));
        }
        text += '|';
    }
    out = std::move(text);
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::SetItemAt(unsigned index, unsigned component, const std::string& text) {
    unsigned char* p = componentPtr(index, component);
    TypedChecker<E> checker(ConversionTypeName());
    store(p, checker.ConvertElement(text));
}

template <typename T, typename E, unsigned N>
cl_int TypedArray<T, E, N>::SetKernelArg(cl_kernel& kernel, unsigned argIndex) {
    if (mCount != 1) {
        throw KitError("Was supposed to be a uniform");
    }
    return clSetKernelArg(kernel, argIndex, OCLElemSize(), mData);
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::readBack(cl_command_queue& queue, cl_mem* memory) {
    // A buffer the runtime made on these very values (the server's, which uses a received
    // payload in place) has nothing to copy: mapping it brings the values up to date where they
    // are.
    void* hostMemory = nullptr;
    if (mData != nullptr &&
        clGetMemObjectInfo(*memory, CL_MEM_HOST_PTR, sizeof hostMemory, &hostMemory, nullptr) ==
            CL_SUCCESS &&
        hostMemory == mData) {
        cl_int status = CL_SUCCESS;
        void* mapped = clEnqueueMapBuffer(queue, *memory, CL_TRUE, CL_MAP_READ, 0, mByteSize, 0,
                                          nullptr, nullptr, &status);
        if (status == CL_SUCCESS) {
            status = clEnqueueUnmapMemObject(queue, *memory, mapped, 0, nullptr, nullptr);
        }
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to enqueue a buffer read", status));
        }
        clFinish(queue);
        return;
    }
    const cl_int status =
        clEnqueueReadBuffer(queue, *memory, CL_TRUE, 0, mByteSize, mData, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to enqueue a buffer read", status));
    }
    clFinish(queue);
}

template <typename T, typename E, unsigned N>
float TypedArray<T, E, N>::DumpOutputToFile(cl_context&, cl_command_queue& queue, cl_mem* memory,
                                            const std::string& path) {
    const uint64_t start = Utils::HostTime();
    readBack(queue, memory);
    const uint64_t end = Utils::HostTime();
    DumpOutputToFile(path);
    return Utils::MillisecondsBetween(start, end);
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::DumpOutputToFile(const std::string& path) {
    // Lines of a file already at the path stay on the left of the new columns. The text goes out
    // a block at a time: a large array's file is never held whole.
    LineReader old(path);
    CsvFileReplacement file(path);
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock + N * (kComponentTextRoom + 1) + 1);
    char* p = block.data();
    auto flush = [&] {
        file.write(block.data(), static_cast<std::size_t>(p - block.data()));
        p = block.data();
        DumpWriteCheck::AfterBlock();
    };
    const unsigned char* element = reinterpret_cast<const unsigned char*>(mData);
    for (uint32_t i = 0; i < mCount; ++i, element += sizeof(T)) {
        if (old.isOpen()) {
            const char* begin = nullptr;
            const char* end = nullptr;
            old.next(begin, end);
            const auto length = static_cast<std::size_t>(end - begin);
            if (length > static_cast<std::size_t>(block.data() + kBlock - p)) {
                flush();
                file.write(begin, length);
            } else {
                std::memcpy(p, begin, length);
                p += length;
            }
            *p++ = ',';
        }
        for (uint32_t c = 0; c < mWidth; ++c) {
            if (c > 0) {
                *p++ = ',';
            }
            p = componentText(p, element + c * kStep);
        }
        *p++ = '\n';
        if (p >= block.data() + kBlock) {
            flush();
        }
    }
    flush();
    file.commit();
}

template <typename T, typename E, unsigned N>
int TypedArray<T, E, N>::Load(cl_context&, cl_command_queue& queue, cl_mem* memory) {
    readBack(queue, memory);
    return 0;
}

template <typename T, typename E, unsigned N> void TypedArray<T, E, N>::SerializeVariable() {
    // The host array's bytes are the serialised form: they are handed out where they are, so a
    // large array is not held a second time.
    std::vector<char>().swap(mSerialized);
    if (mData == nullptr) {
        // Values never set are sent as zeroes, so the payload always has the array's size.
        mSerialized.resize(mByteSize, 0);
    }
}

template <typename T, typename E, unsigned N>
unsigned TypedArray<T, E, N>::SerializedDataSize() const {
    return mData != nullptr ? mByteSize : static_cast<unsigned>(mSerialized.size());
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::GetSerializedData(char** out) {
    *out = mData != nullptr ? reinterpret_cast<char*>(mData) : mSerialized.data();
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::InitValues(const std::string& text, bool randomize, bool zeroAll,
                                     bool binaryFile) {
    if (randomize && zeroAll) {
        throw KitError("Cannot use Randomize with Zero all - please use one of them only");
    }
    std::unique_ptr<T[]> data(allocateZeroed());
    const bool staysZero =
        zeroAll || mAddressQualifier == CL_KERNEL_ARG_ADDRESS_LOCAL || mIOMode == ARG_OUTPUT;
    if (!staysZero) {
        // The source is read completely into the new array before it takes the old one's place:
        // a failure keeps the values the array held (an array without values gets the zeroed
        // one).
        const std::size_t perElement = valuesPerElement();
        std::vector<E> values;
        try {
            if (randomize) {
                values.resize(static_cast<std::size_t>(mCount) * perElement);
                RandomGenerator::generateRandomBuffer(
                    reinterpret_cast<unsigned char*>(values.data()), values.size() * sizeof(E));
            } else if (binaryFile) {
                // Straight into the new array as the file streams in: a large file is not held
                // a second time.
                ReadBinaryFile(text, reinterpret_cast<unsigned char*>(data.get()));
            } else {
                TypedChecker<E>(ConversionTypeName()).SplitAndValidate(mWidth, text, values);
            }
        } catch (...) {
            if (mData == nullptr) {
                install(data.release());
            }
            throw;
        }
        unsigned char* bytes = reinterpret_cast<unsigned char*>(data.get());
        const std::size_t total =
            std::min(values.size(), static_cast<std::size_t>(mCount) * perElement);
        for (std::size_t k = 0; k < total; ++k) {
            storeInitial(bytes + (k / perElement) * sizeof(T) + (k % perElement) * kStep,
                         values[k]);
        }
    }
    install(data.release());
}

template <typename T, typename E, unsigned N> struct TypedArray<T, E, N>::CsvFill {
    unsigned char* bytes;
    TypedChecker<E> checker;
    const std::string& path;
    unsigned skip;
    // Nothing is converted (the values stay zero); the rows are still checked.
    bool staysZero;
    // The first value that did not convert, with its line.
    std::string failure;
    std::size_t values = 0;
};

template <typename T, typename E, unsigned N>
const char* TypedArray<T, E, N>::readCsvRow(CsvFill& fill, uint32_t index, const char* row,
                                            const char* limit) const {
    CsvLine line(row, limit);
    unsigned passed = 0;
    unsigned taken = 0;
    const char* at = row;
    for (const char* field = row; taken < mWidth; field = at + 1) {
        E value{};
        const bool plain = !fill.staysZero && passed == fill.skip &&
                           fill.checker.ReadPlainNumber(field, limit, value, at) &&
                           (line.endsLine(at) || *at == ',');
        if (plain && line.endsLine(at)) {
            line.endAt(at != limit && *at == '\r' ? at + 1 : at);
        } else if (!plain) {
            const char* end = line.fieldsEndFrom(field);
            const auto* comma = static_cast<const char*>(
                std::memchr(field, ',', static_cast<std::size_t>(end - field)));
            at = comma == nullptr ? end : comma;
        }
        // Empty fields are dropped, also by the skip.
        if (at > field && passed < fill.skip) {
            ++passed;
        } else if (at > field) {
            unsigned char* component =
                fill.bytes + static_cast<std::size_t>(index) * sizeof(T) + taken * kStep;
            if (plain) {
                storeInitial(component, value);
            } else if (!fill.staysZero && fill.failure.empty()) {
                try {
                    storeInitial(component, fill.checker.ConvertToken(field, at));
                } catch (const KitError& text) {
                    // In a large file the value alone is hard to find.
                    fill.failure = text.text() + "\nat line " +
                                   std::to_string(uint64_t(index) + 1) + " of " + fill.path;
                }
            }
            ++taken;
        }
        if (at == line.fieldsEnd()) {
            break;
        }
    }
    if (taken < mWidth) {
        throw KitError(notEnoughElementsMessage(index + 1, fill.path, taken,
                                                std::string(row, line.fieldsEndFrom(at)), mWidth,
                                                mTypeText));
    }
    fill.values += taken;
    line.fieldsEndFrom(at);
    return line.lineEnd();
}

template <typename T, typename E, unsigned N>
void TypedArray<T, E, N>::InitValuesFromCsv(const std::string& path, unsigned skip) {
    // Rows are read as the file streams in and their values go straight into the new array, so a
    // large file costs little more memory than the array. As before, every row up to the count
    // is checked for its number of fields before a field that does not convert is reported, and
    // a failure keeps the values the array held (an array without values gets the zeroed one,
    // unless a row is short).
    std::unique_ptr<T[]> data(allocateZeroed());
    CsvFill fill{reinterpret_cast<unsigned char*>(data.get()),
                 TypedChecker<E>(ConversionTypeName()),
                 path,
                 skip,
                 mAddressQualifier == CL_KERNEL_ARG_ADDRESS_LOCAL || mIOMode == ARG_OUTPUT,
                 std::string(),
                 0};
    LineReader file(path);
    uint32_t i = 0;
    bool lastLine = false;
    while (i < mCount && !lastLine) {
        const char* begin = nullptr;
        const char* end = nullptr;
        // Whole lines, or the file's last bytes without a line feed (the last line).
        lastLine = !file.lines(begin, end);
        const char* row = begin;
        do {
            const char* lineEnd = readCsvRow(fill, i, row, end);
            row = lineEnd == end ? end : lineEnd + 1;
            ++i;
        } while (!lastLine && row < end && i < mCount);
        file.consume(row);
    }
    if (!fill.staysZero && fill.failure.empty() && fill.values < mWidth) {
        fill.failure = TooFewElementsText(fill.values, mWidth);
    }
    if (!fill.failure.empty()) {
        if (mData == nullptr) {
            install(data.release());
        }
        throw KitError(fill.failure);
    }
    install(data.release());
}

template <typename T, typename E, unsigned N>
std::size_t TypedArray<T, E, N>::ReadBinaryFile(const std::string& path,
                                                unsigned char* bytes) const {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw KitError("Could not open file.");
    }
    const std::string tooShort = "File size must be bigger than buffer size. Please change the "
                                 "buffer size parameter accordingly.";
    const std::size_t perElement = valuesPerElement();
    const std::size_t count = static_cast<std::size_t>(mCount) * perElement;
    const std::size_t required = count * sizeof(E);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<uint64_t>(length) < required) {
        throw KitError(tooShort);
    }
    in.seekg(0, std::ios::beg);
    std::vector<E> block(std::min<std::size_t>(count, 1u << 16));
    for (std::size_t done = 0; done < count;) {
        const std::size_t step = std::min(block.size(), count - done);
        in.read(reinterpret_cast<char*>(block.data()),
                static_cast<std::streamsize>(step * sizeof(E)));
        if (static_cast<std::size_t>(in.gcount()) < step * sizeof(E)) {
            throw KitError(tooShort);
        }
        for (std::size_t i = 0; i < step; ++i) {
            const std::size_t k = done + i;
            storeInitial(bytes + (k / perElement) * sizeof(T) + (k % perElement) * kStep, block[i]);
        }
        done += step;
    }
    return count;
}

#define VORNAK_INSTANTIATE_FAMILY(P, T1, E, CL)                                                    \
    template class TypedArray<T1, E, 1>;                                                           \
    template class TypedArray<CL##2, E, 2>;                                                        \
    template class TypedArray<CL##4, E, 3>;                                                        \
    template class TypedArray<CL##4, E, 4>;                                                        \
    template class TypedArray<CL##8, E, 8>;                                                        \
    template class TypedArray<CL##16, E, 16>;
VORNAK_TYPED_ARRAY_FAMILIES(VORNAK_INSTANTIATE_FAMILY)
#undef VORNAK_INSTANTIATE_FAMILY
template class TypedArray<unsigned short, float, 1>;

} // namespace Zavik::OpenCL::Tools
