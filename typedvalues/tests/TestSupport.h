// TestSupport.h - small helpers shared by the typed array tests.
#pragma once

#include "common/KitError.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace typedvalues_test {

using Zavik::OpenCL::Tools::ERYXArgIOMode;
using Zavik::OpenCL::Tools::EVornakPrimitives;
using Zavik::OpenCL::Tools::VornakTypedVariable;
using ArrayPtr = std::unique_ptr<VornakTypedVariable>;

// Every type text the factory makes an array for.
inline std::vector<std::string> AllTypeTexts() {
    std::vector<std::string> texts;
    for (const char* base :
         {"char", "uchar", "short", "ushort", "int", "uint", "long", "ulong", "float", "double"}) {
        for (const char* width : {"", "2", "3", "4", "8", "16"}) {
            texts.push_back(std::string(base) + width);
        }
    }
    texts.push_back("half");
    return texts;
}

// An array of the type the text names, made through the factory as the engine makes it.
inline ArrayPtr MakeArray(const std::string& typeText, unsigned count,
                          ERYXArgIOMode mode = Zavik::OpenCL::Tools::ARG_INPUT,
                          const std::string& addressQualifier = "__global") {
    EVornakPrimitives primitive;
    unsigned width;
    VornakTypedVariable::BreakTypeToParts(typeText, primitive, width);
    return ArrayPtr(VornakTypedVariable::Create("v", typeText, count, primitive, width,
                                                "CL_MEM_READ_WRITE", addressQualifier, "NONE",
                                                mode));
}

// The host array as bytes.
inline std::vector<unsigned char> Bytes(const VornakTypedVariable& array) {
    const auto* p = static_cast<const unsigned char*>(array.DataPtr());
    return std::vector<unsigned char>(p, p + array.TotalMemorySize());
}

// The text of the KitError thrown by `f`, or "<nothing thrown>".
template <typename F> std::string Thrown(F&& f) {
    try {
        f();
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

// A directory of its own for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "typedvalues_XXXXXX");
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        mPath = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(mPath); }
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
    std::string WriteBytes(const std::string& name, const void* data, std::size_t size) const {
        std::ofstream(File(name), std::ios::binary)
            .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return File(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string mPath;
};

// Arrays are refused until a limit is set; the tests use the size this machine allows.
class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        VornakTypedVariable::SetBufferMaxMemAllocSize(8ull << 30, CL_DEVICE_TYPE_CPU);
    }
};

} // namespace typedvalues_test
