// The generator's command lines, as the offline compiler gives them, against the clang-15 front-end
// runs they must become.
#include "halvex/Translate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Checks the translation as a pure function from one list of words to another; no program runs and
// none of the paths named here need exist. Small builders make the two sides of a row: head and
// tail give the words the offline compiler passes, while front, headOptions and withPch or
// withOwnHeader give the words clang must get. Rows join these pieces with operator+, so a case
// spells out only what is special to it. One table holds command lines that translate, the other
// those that must be refused.
const std::string kPch32 = "/kit/bin/opencl_spir32.pch";
const std::string kPch64 = "/kit/bin/opencl_spir64.pch";
// Every row that translates ends with this as its output, so one comparison of outputPath serves
// the whole table.
const std::string kTemp = "/tmp/u/temp_file_for_spir.spir";
const std::string kInput = "/w/k.cl";

// Joins word lists from left to right. A bare braced list cannot be an operand, so the rows write
// Args{...} for their extra words.
Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixed start of the generator's command line, split into words.
Args head(bool is64, bool text) {
    // The word that sets text apart from bitcode; it passes through the translation unchanged.
    const std::string emit = text ? "-emit-llvm" : "-emit-llvm-bc";
    if (is64) {
        return {"-cc1",
                "-x",
                "cl",
                emit,
                "-triple",
                "spir64-unknown-unknown",
                "-cl-kernel-arg-info",
                "-D__x86_64__",
                "-D__OPENCL_C_VERSION__=120",
                "-w"};
    }
    return {"-cc1",
            "-x",
            "cl",
            emit,
            "-triple",
            "spir-unknown-unknown",
            "-cl-kernel-arg-info",
            "-D__i386__",
            "-D__OPENCL_C_VERSION__=120",
            "-w"};
}

// The closing words as given. withPch has the same content but stands for the expected side, where
// the header may instead be replaced.
Args tail(bool is64) {
    return {"-include-pch", is64 ? kPch64 : kPch32, "-o", kTemp, kInput};
}

// What every run starts with: the front end, unoptimised, with the device's OpenCL version.
Args front() {
    // The translation drops -cc1 and -cl-opt-disable wherever they are given and puts its own at
    // the front, so each is expected once even when the input had it too.
    return {"-cc1", "-cl-opt-disable", "-D__OPENCL_VERSION__=300"};
}

// The head's options as the front end gets them (everything but "-cc1"): the OpenCL C version
// the head's macro states as `language`, the macro itself dropped (an empty `language`: the
// version a -cl-std= option names instead).
Args headOptions(bool is64, bool text, const std::string& language = "-cl-std=CL1.2") {
    Args options;
    // Walks the given head so that the expected options keep its order; the comparison in the test
    // is sensitive to order.
    for (const std::string& word : head(is64, text)) {
        if (word == "-D__OPENCL_C_VERSION__=120") {
            // With a -cl-std= option anywhere on the line, the macro adds nothing, even though it
            // comes first: the translation looks for such an option before it reads the words one
            // by one.
            if (!language.empty()) {
                // The version option takes the very place the macro had, ahead of -w, and is not
                // added at the end.
                options.push_back(language);
            }
        } else if (word != "-cc1") {
            options.push_back(word);
        }
    }
    return options;
}

// The head with another value of its language macro.
Args headStating(const std::string& version) {
    // Always the 64-bit bitcode head. As an example, "300" turns the macro into
    // -D__OPENCL_C_VERSION__=300, from which -cl-std=CL3.0 is expected.
    Args h = head(true, false);
    // std::replace wants the old and new values in one type, so the literal is wrapped in a
    // std::string to match the concatenated one.
    std::replace(h.begin(), h.end(), std::string("-D__OPENCL_C_VERSION__=120"),
                 "-D__OPENCL_C_VERSION__=" + version);
    return h;
}

// The expected end when no option conflicts with the precompiled header: it is named just before
// the output, after all options.
Args withPch(bool is64) {
    return {"-include-pch", is64 ? kPch64 : kPch32, "-o", kTemp, kInput};
}
// The expected end when the header is unusable or none was given. Neither -include-pch nor its
// path may remain, since clang refuses a header built under other language options.
Args withOwnHeader() {
    return {"-finclude-default-header", "-fdeclare-opencl-builtins", "-o", kTemp, kInput};
}

// One case: its trace name, the words without the program path, and the arguments clang must get.
// The refusal test leaves expected empty and does not read it.
struct Row {
    const char* name;
    Args given;
    Args expected;
};

TEST(TranslateCommandLine, TurnsGeneratorCommandLinesIntoFrontEndRuns) {
    // What a single -g becomes. The options appear where the first -g stood, and a second -g adds
    // nothing.
    const Args debug{"-debug-info-kind=limited", "-dwarf-version=4"};
    // Two rows turn on small steps. For CL3.0 followed by CL1.2 both options are passed on, but
    // only the last is compared with the header's language, so the header stays. The macro value
    // "12" has two characters where three are needed; the option made from it is empty, is erased
    // before the command is put together, and so also leaves the header in place.
    const Row rows[] = {
        {"32-bit bitcode", head(false, false) + tail(false),
         front() + headOptions(false, false) + withPch(false)},
        {"64-bit bitcode", head(true, false) + tail(true),
         front() + headOptions(true, false) + withPch(true)},
        {"32-bit text", head(false, true) + tail(false),
         front() + headOptions(false, true) + withPch(false)},
        {"64-bit text", head(true, true) + tail(true),
         front() + headOptions(true, true) + withPch(true)},
        {"build options and their spir-compile-options copy",
         head(true, false) + Args{"-DN=4", "-cl-spir-compile-options=-DN=4 "} + tail(true),
         front() + headOptions(true, false) + Args{"-DN=4"} + withPch(true)},
        {"debugger's options: -g becomes debug information",
         head(true, false) +
             Args{"-g", "-cl-kernel-arg-info", "-DN=4",
                  "-cl-spir-compile-options=-g -cl-kernel-arg-info -DN=4 "} +
             tail(true),
         front() + headOptions(true, false) + debug + Args{"-cl-kernel-arg-info", "-DN=4"} +
             withPch(true)},
        {"-g given twice gives debug information once",
         head(false, true) + Args{"-g", "-g"} + tail(false),
         front() + headOptions(false, true) + debug + withPch(false)},
        {"options the front end does not know are dropped",
         head(false, false) +
             Args{"-cl-denorms-are-zero", "-cl-no-subgroup-ifp", "-cl-opt-disable", "-O3",
                  "-cl-strict-aliasing", "-discard-value-names", "-cl-mad-enable"} +
             tail(false),
         front() + headOptions(false, false) + Args{"-cl-mad-enable"} + withPch(false)},
        {"values in separate words stay with their options",
         head(true, false) +
             Args{"-D", "N=4", "-I", "/inc dir", "-U", "M", "-Werror", "-iquote", "/q dir",
                  "-iquote/q2"} +
             tail(true),
         front() + headOptions(true, false) +
             Args{"-D", "N=4", "-I", "/inc dir", "-U", "M", "-Werror", "-iquote", "/q dir",
                  "-iquote/q2"} +
             withPch(true)},
        {"empty words from doubled blanks are dropped",
         Args{"-cc1", "-x", "cl", "", "-emit-llvm-bc", ""} + tail(true),
         front() + Args{"-x", "cl", "-emit-llvm-bc"} + withPch(true)},
        {"the header's own language version keeps the header",
         head(true, false) + Args{"-cl-std=CL1.2"} + tail(true),
         front() + headOptions(true, false, "") + Args{"-cl-std=CL1.2"} + withPch(true)},
        {"another language version replaces the header",
         head(true, false) + Args{"-cl-std=CL2.0"} + tail(true),
         front() + headOptions(true, false, "") + Args{"-cl-std=CL2.0"} + withOwnHeader()},
        {"OpenCL C 1.1, whose headers declare no printf",
         head(false, false) + Args{"-cl-std=CL1.1"} + tail(false),
         front() + headOptions(false, false, "") + Args{"-cl-std=CL1.1"} + withOwnHeader()},
        {"the last of two versions counts",
         head(true, false) + Args{"-cl-std=CL3.0", "-cl-std=CL1.2"} + tail(true),
         front() + headOptions(true, false, "") + Args{"-cl-std=CL3.0", "-cl-std=CL1.2"} +
             withPch(true)},
        {"the version the macro states", headStating("300") + tail(true),
         front() + headOptions(true, false, "-cl-std=CL3.0") + withOwnHeader()},
        {"the macro in two words", Args{"-cc1", "-D", "__OPENCL_C_VERSION__=110"} + tail(true),
         front() + Args{"-cl-std=CL1.1"} + withOwnHeader()},
        {"a macro value that names no version leaves the front end's default",
         headStating("12") + tail(true), front() + headOptions(true, false, "") + withPch(true)},
        {"fast math replaces the header",
         head(false, false) + Args{"-cl-fast-relaxed-math"} + tail(false),
         front() + headOptions(false, false) + Args{"-cl-fast-relaxed-math"} + withOwnHeader()},
        {"math options recorded in the header replace it",
         head(true, true) +
             Args{"-cl-finite-math-only", "-cl-unsafe-math-optimizations",
                  "-cl-single-precision-constant"} +
             tail(true),
         front() + headOptions(true, true) +
             Args{"-cl-finite-math-only", "-cl-unsafe-math-optimizations",
                  "-cl-single-precision-constant"} +
             withOwnHeader()},
        {"no header given: the front end's own declarations",
         head(true, false) + Args{"-o", kTemp, kInput},
         front() + headOptions(true, false) + withOwnHeader()},
        {"the last -o wins", head(true, false) + Args{"-o", "/old.spir"} + tail(true),
         front() + headOptions(true, false) + withPch(true)},
    };
    // The trace name is the only thing that tells which row failed, as the checks are the same for
    // all of them.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const halvex::ClangCommand command = halvex::TranslateCommandLine(row.given);
        EXPECT_EQ(command.error, "");
        // Compares whole lists, so a word that is extra, missing or moved fails the row. A new
        // option in the translation therefore needs its place in the builders above.
        EXPECT_EQ(command.args, row.expected);
        // For the row with two -o options this shows that /old.spir gave way to the later name.
        EXPECT_EQ(command.outputPath, kTemp);
    }
}

TEST(TranslateCommandLine, RefusesCommandLinesWithoutOutputOrInput) {
    // Three rows end in an option whose value is missing and are refused while the words are read.
    // The other three are read to the end and refused when the command is put together. An empty
    // word after -o belongs there: it is taken as the option's value, not skipped like other empty
    // words, and leaves the output without a name.
    const Row rows[] = {
        {"no -o", head(true, false) + Args{"-include-pch", kPch64, kInput}, {}},
        {"-o without a file", head(true, false) + Args{kInput, "-o"}, {}},
        {"-o with an empty name", head(true, false) + Args{"-o", "", kInput}, {}},
        {"no input", head(true, false) + Args{"-include-pch", kPch64, "-o", kTemp}, {}},
        {"-include-pch without a file",
         head(true, false) + Args{"-o", kTemp, kInput, "-include-pch"},
         {}},
        {"-D without a macro", head(true, false) + Args{"-o", kTemp, kInput, "-D"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the presence of an error is required, so its wording may change freely. The other
        // fields are not looked at, as they mean nothing once error is set.
        EXPECT_NE(halvex::TranslateCommandLine(row.given).error, "");
    }
}

} // namespace
