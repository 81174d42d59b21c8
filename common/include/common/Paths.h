// Paths.h - where the kit's programs, libraries and headers are, the library path every program
// sets at start, and the per-user temporary directory.
//
// The searches report absence by an empty text. A path that cannot be examined for another reason
// than its absence raises boost::filesystem::filesystem_error out of the search.
#pragma once

// The files of the kit in the per-user temporary directory (OpenFileForWriting among them).
#include "common/UserFiles.h"

#include <string>

namespace Zavik::OpenCL::Tools {

// Puts "<directory of the running program>/../lib64" in front of LD_LIBRARY_PATH so that every
// program started afterwards inherits it. Prints "Error locating libraries" and returns false on
// failure.
bool SetToolsLDPath();

// The first existing candidate of: start directory, the caller's own directory, ZAVIKQRLKITROOT,
// the PATH entries (an entry holding a "ryx64" link is searched at the link's target directory).
// `selfPath` is how the caller was started (argv[0] or the application path); `unused` has no
// effect.
std::string GetProgramFullPath(const std::string& programName, const std::string& selfPath,
                               bool unused);

// "lib<name>.so" searched in the start directory, the caller's own directory, the
// LD_LIBRARY_PATH entries (with the "ryx64" link rule) and the PATH entries (without it).
std::string GetLibraryFullPath(const std::string& libraryName, const std::string& selfPath);

// The 32-bit sibling of a 64-bit program ("64" -> "32" in the name; "x64" -> "x86" and then
// "64" -> "32" in the self path), found by GetProgramFullPath.
std::string Get32RYXFor64(const std::string& programName, const std::string& selfPath);

// "opencl_spir64.pch" (or "opencl_spir32.pch") in the start directory or the caller's own
// directory; empty when in neither.
std::string GetClangSpirHeaderPath(const std::string& selfPath, bool is64Bit);

// True when the installed CPU runtime is of the old generation (major below 3, or 3.0).
bool isCPUVersion2013();

namespace detail {
// The decision of isCPUVersion2013 for a given version text; throws boost::bad_lexical_cast when
// the first two fields are missing or are not 16-bit numbers.
bool IsCPUVersion2013Text(const std::string& version);
} // namespace detail

} // namespace Zavik::OpenCL::Tools

// "/tmp/<USER>/", created with mode 0700 when missing. When USER is unset or names no single
// directory (empty, ".", "..", or with a '/'), the name is the process's user's, from its user id.
// The per-user directory is used only when it is a real directory (not a link) owned by the user,
// and is made private (mode 0700) again when it is not. Otherwise nothing is written there: the
// user's private directory "/tmp/<name>.XXXXXX/" (mode 0700) is used in its place, the one named
// by VORNAK_PRIVATE_TEMP when it is such a directory (handed down by the process that started
// this one), else the first such directory an earlier process made, else a new one. The process
// then names it in VORNAK_PRIVATE_TEMP for the programs it starts, and, unless it was handed down,
// tells why and where once on standard error (TempDirNotice). When not even a private directory
// can be made, "Error creating temp directory", the directory and the reasons are reported on
// standard error and thrown as a KitError.
std::string GetTempDir();

// The text GetTempDir told when this process chose a private directory in place of the per-user
// directory (looked up first, when this process has not yet); empty when it did not (the
// per-user directory is used, or the private directory was handed down).
std::string TempDirNotice();
