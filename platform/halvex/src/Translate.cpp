// Translate.cpp - the generator's command line as a clang-15 front-end run.
#include "halvex/Translate.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Options whose value is the next argument, passed on as they are.
bool takesSeparateValue(const std::string& arg) {
    return arg == "-x" || arg == "-triple" || arg == "-D" || arg == "-U" || arg == "-I" ||
           arg == "-iquote";
}

// Flags the front end takes in the same spelling.
bool isKeptFlag(const std::string& arg) {
    static const char* const kept[] = {
        "-emit-llvm",
        "-emit-llvm-bc",
        "-w",
        "-cl-kernel-arg-info",
        "-cl-mad-enable",
        "-cl-no-signed-zeros",
        "-cl-fp32-correctly-rounded-divide-sqrt",
        "-cl-uniform-work-group-size",
    };
    return std::find(std::begin(kept), std::end(kept), arg) != std::end(kept);
}

// Flags the front end takes that also change the language options a precompiled header records.
bool isLanguageChangingFlag(const std::string& arg) {
    return arg == "-cl-fast-relaxed-math" || arg == "-cl-finite-math-only" ||
           arg == "-cl-unsafe-math-optimizations" || arg == "-cl-single-precision-constant";
}

// Joined forms passed on as they are: macros, include directories, warning switches.
bool isKeptJoined(const std::string& arg) {
    return arg.size() > 2 &&
           (startsWith(arg, "-D") || startsWith(arg, "-U") || startsWith(arg, "-I") ||
            startsWith(arg, "-W") || (arg.size() > 7 && startsWith(arg, "-iquote")));
}

// The headers are made for OpenCL C 1.2, the front end's default.
const char kHeaderLanguage[] = "cl1.2";

// The runtime's builds define the version of the device's OpenCL (3.0), which the front end alone
// leaves undefined; a kernel that tests it must build here as it built there. Given before the
// options, so that a definition among them wins.
const char kDeviceVersionMacro[] = "-D__OPENCL_VERSION__=300";

// The offline compiler states the OpenCL C version of its builds as this macro's value.
const std::string kLanguageMacro = "__OPENCL_C_VERSION__=";

// The -cl-std= option for a value of the language macro ("120": "-cl-std=CL1.2"); empty for a
// value that names no version.
std::string languageOptionFor(const std::string& value) {
    if (value.size() != 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
        !std::isdigit(static_cast<unsigned char>(value[1])) || value[2] != '0') {
        return {};
    }
    return std::string("-cl-std=CL") + value[0] + "." + value[1];
}

// What the generator's arguments ask of the front end, read one argument at a time.
struct FrontEndRequest {
    // Whether a -cl-std= option names the language: then it wins over the language macro.
    bool languageNamed = false;
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::string outputPath;
    std::string pchPath;
    bool havePch = false;
    bool haveOutput = false;
    bool headerCompatible = true;
    bool debugInfo = false;
    std::string languageOption;
    std::string sourceFile;

    // A -D (`define`) or -U of the language macro with `value` after its "=".
    void takeLanguageMacro(bool define, const std::string& value) {
        if (!languageNamed && define) {
            languageOption = languageOptionFor(value);
            options.push_back(languageOption);
        }
    }

    // An option whose value is the next argument.
    void takeValueOption(const std::string& arg, const std::string& value) {
        if (arg == "-o") {
            outputPath = value;
            haveOutput = true;
        } else if (arg == "-include-pch") {
            pchPath = value;
            havePch = true;
        } else if ((arg == "-D" || arg == "-U") && startsWith(value, kLanguageMacro)) {
            takeLanguageMacro(arg == "-D", value.substr(kLanguageMacro.size()));
        } else {
            options.push_back(arg);
            options.push_back(value);
        }
    }

    // Any other argument: a flag, a joined option or an input.
    void takeArgument(const std::string& arg) {
        if (arg == "-g") {
            if (!debugInfo) {
                options.push_back("-debug-info-kind=limited");
                options.push_back("-dwarf-version=4");
                debugInfo = true;
            }
        } else if (isLanguageChangingFlag(arg)) {
            options.push_back(arg);
            headerCompatible = false;
        } else if (startsWith(arg, "-cl-std=")) {
            options.push_back(arg);
            languageOption = arg;
        } else if (startsWith(arg, "-source-file=")) {
            sourceFile = arg.substr(arg.find('=') + 1);
        } else if (startsWith(arg, "-D" + kLanguageMacro) ||
                   startsWith(arg, "-U" + kLanguageMacro)) {
            takeLanguageMacro(startsWith(arg, "-D"), arg.substr(2 + kLanguageMacro.size()));
        } else if (isKeptFlag(arg) || isKeptJoined(arg)) {
            options.push_back(arg);
        } else if (arg[0] != '-') {
            inputs.push_back(arg);
        }
        // Any other option is one the front end does not know; it is dropped.
    }
};

// The front end's command for what `request` asks; the error instead when it lacks the output or
// the input.
void composeCommand(FrontEndRequest& request, ClangCommand& command) {
    std::vector<std::string>& options = request.options;
    // A value of the macro that names no version leaves the front end's own default.
    options.erase(std::remove(options.begin(), options.end(), std::string()), options.end());
    if (!request.languageOption.empty() &&
        lowerCase(request.languageOption.substr(8)) != kHeaderLanguage) {
        request.headerCompatible = false;
    }
    command.outputPath = request.outputPath;
    command.sourceFile = request.sourceFile;
    if (!request.haveOutput || command.outputPath.empty()) {
        command.error = "no output file given (-o)";
        return;
    }
    if (request.inputs.empty()) {
        command.error = "no input file given";
        return;
    }

    command.args = {"-cc1", "-cl-opt-disable", kDeviceVersionMacro};
    command.args.insert(command.args.end(), options.begin(), options.end());
    if (request.havePch && request.headerCompatible) {
        command.args.push_back("-include-pch");
        command.args.push_back(request.pchPath);
    } else {
        command.args.push_back("-finclude-default-header");
        command.args.push_back("-fdeclare-opencl-builtins");
    }
    command.args.push_back("-o");
    command.args.push_back(command.outputPath);
    command.args.insert(command.args.end(), request.inputs.begin(), request.inputs.end());
}

} // namespace

ClangCommand TranslateCommandLine(const std::vector<std::string>& args) {
    ClangCommand command;
    FrontEndRequest request;
    // The language is the one a -cl-std= option names, else the one the language macro states:
    // clang defines the macro itself from its language, and a value that differs from it would
    // give the headers a version the front end does not compile in.
    request.languageNamed = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return startsWith(arg, "-cl-std=");
    });
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg == "-cc1" || arg == "-cl-opt-disable" ||
            startsWith(arg, "-cl-spir-compile-options=")) {
            continue;
        }
        if (arg == "-o" || arg == "-include-pch" || takesSeparateValue(arg)) {
            if (i + 1 >= args.size()) {
                command.outputPath = request.outputPath;
                command.error = "missing value after " + arg;
                return command;
            }
            request.takeValueOption(arg, args[++i]);
        } else {
            request.takeArgument(arg);
        }
    }
    composeCommand(request, command);
    return command;
}

std::string FindExecutable(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat info {};
        if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace halvex
