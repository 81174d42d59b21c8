// AndroidIncludes.h - staging the headers a kernel includes on an Android device and pointing the
// device build at them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Replaces `output` by `options` without their "-I <dir>" options, followed by " -I " and
// `deviceIncludeDir`.
void ConvertBuildOptionsToRemote(const std::string& options, std::string& output,
                                 const std::string& deviceIncludeDir);

// The directories of the "-I <dir>" options, in option order, unquoted and trimmed.
std::vector<std::string> GetIncludeDirsFromBuildOptions(const std::string& options);

// The names of the source's "#include" lines (those starting in the first column), in line order.
std::vector<std::string> GetIncludesFromCLCode(const std::string& code);

// (canonical directory, path in it) for every header the build would read, as the compiler finds
// them: each name of the source's includes in the first include directory (in option order) that
// has it, and the headers those headers include, a quoted name beside the including header first
// (its path then relative to the same directory), else in the include directories. Each path
// once, so that the headers staged in one device directory keep these places relative to each
// other.
std::vector<std::pair<std::string, std::string>> GetIncludeFilesOnHost(const std::string& code,
                                                                       const std::string& options);

// Pushes every host include file with "adb -s <serial> push <host file> <device dir><name>".
// 0 when all pushes succeeded or none was needed; 1 when the source includes something but no
// header was found on the host; otherwise the number of pushes that failed. On failure,
// `failure` (when given) tells the cause: the includes not found, or the first push that failed
// with adb's exit code and what adb printed.
int PushIncludesToAndroidDevice(const std::string& code, const std::string& options,
                                std::string adbPath, const std::string& serial,
                                const std::string& deviceIncludeDir,
                                std::string* failure = nullptr);

// Removes from the device what PushIncludesToAndroidDevice put there for the same source and
// options, the folders the pushes made (the include directory among them) once they are empty;
// a file that is not there is no failure.
void RemoveIncludesFromAndroidDevice(const std::string& code, const std::string& options,
                                     const std::string& adbPath, const std::string& serial,
                                     const std::string& deviceIncludeDir);

} // namespace Zavik::OpenCL::Tools
