// RecordBuilder.h - serialised variable records written by hand, field by field, for the tests.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace engine_test {

using Bytes = std::vector<char>;
using VariablePtr = std::unique_ptr<Zavik::OpenCL::Tools::VornakBaseVariable>;

class RecordBuilder {
public:
    RecordBuilder& byte(unsigned value) {
        mBytes.push_back(static_cast<char>(value));
        return *this;
    }
    RecordBuilder& u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            byte((value >> shift) & 0xFF);
        }
        return *this;
    }
    RecordBuilder& str(const std::string& text) {
        byte(static_cast<unsigned>(text.size()));
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    template <typename T> RecordBuilder& value(T v) {
        char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        mBytes.insert(mBytes.end(), raw, raw + sizeof(T));
        return *this;
    }
    // A nested record: its byte count, then its bytes.
    RecordBuilder& nested(const Bytes& record) {
        u32(static_cast<uint32_t>(record.size()));
        mBytes.insert(mBytes.end(), record.begin(), record.end());
        return *this;
    }
    RecordBuilder& header(unsigned kind, const std::string& name, const std::string& memSpace,
                          const std::string& access, const std::string& memFlags,
                          const std::string& type, unsigned ioMode, bool readOutput) {
        byte(kind).str(name).str(memSpace).str(access).str(memFlags).str(type);
        return byte(ioMode).byte(readOutput ? 1 : 0);
    }
    Bytes bytes() const { return mBytes; }

private:
    Bytes mBytes;
};

inline Bytes Serialized(Zavik::OpenCL::Tools::VornakBaseVariable& variable) {
    variable.serializeVariable();
    Bytes out;
    variable.copySerializedData(out);
    return out;
}

// Reads a copy that holds exactly `size` bytes on the heap, so that the address sanitizer sees
// any read past them.
inline VariablePtr ReadExactly(const Bytes& bytes, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
    std::memcpy(copy.get(), bytes.data(), size);
    return VariablePtr(
        Zavik::OpenCL::Tools::VornakBaseVariable::DeSerializeVariable(copy.get(), size));
}

// The same from a block of exactly `size` bytes, whose buffer values may stay in it.
inline VariablePtr ReadInBlock(const Bytes& bytes, std::size_t size) {
    std::shared_ptr<char> block(new char[size > 0 ? size : 1], std::default_delete<char[]>());
    std::memcpy(block.get(), bytes.data(), size);
    return VariablePtr(
        Zavik::OpenCL::Tools::VornakBaseVariable::DeSerializeVariable(std::move(block), size));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A directory of the test's own for files it writes.
inline std::filesystem::path TestDirectory(const std::string& name) {
    const char* home = std::getenv("KIT_TEST_HOME");
    const auto dir =
        (home != nullptr ? std::filesystem::path(home) : std::filesystem::temp_directory_path()) /
        name;
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace engine_test
