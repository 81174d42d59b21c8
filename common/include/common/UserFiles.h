// UserFiles.h - the files and folders the kit makes and opens in the per-user temporary
// directory (GetTempDir) and in the folders of its own there.
//
// That directory is made private (the user's own, mode 0700) before anything of the kit goes in
// it, but it may have been open to others before: what they left there is no file of the kit's.
// Every file and folder of the kit there goes through these functions: a link at the name is
// never followed, a file is made exclusively (O_EXCL) with mode 0600 and a folder with mode 0700,
// and an entry the kit did not make (a symbolic link, a file with other names, another user's
// file or folder, a FIFO or device) is never written through: it is refused, or removed with a
// line on standard error that names it, as the caller asks.
#pragma once

#include <cstddef>
#include <string>

namespace Zavik::OpenCL::Tools {

// What becomes of an entry at the name that the kit did not make.
enum class ForeignEntry {
    Refuse, // the call fails, the entry stays as it is
    Remove  // the entry goes (told on standard error) and the kit's own takes its place
};

// Opens the file at `path`. `flags` are open(2)'s: the access mode, and O_CREAT (made when
// missing), O_EXCL (only made: fails with EEXIST when the kit's own file is there), O_TRUNC and
// O_APPEND. The file is never followed through a link, made with mode 0600, and an existing one
// of the user's own is made 0600 again. A FIFO at the name does not hold the open. Returns the
// descriptor (close-on-exec, blocking), or -1 with errno set and, when `why` is given, the reason
// in words: "it is a symbolic link", "it belongs to another user (uid 1001)", "it has other
// names (hard links)", "it is not a plain file", or the system's text.
int OpenUserFile(const std::string& path, int flags, ForeignEntry foreign,
                 std::string* why = nullptr);

// Makes the folders of `relative` ("VNPictures/VNDumps42"), each in the one before, in the private
// directory `directory` (ending in '/'): each made with mode 0700, or the user's own folder that
// is there already, made 0700 again. True when all of them are the user's own folders; false with
// errno set and the reason in `why` (as OpenUserFile) otherwise.
bool MakeUserFolders(const std::string& directory, const std::string& relative,
                     ForeignEntry foreign, std::string* why = nullptr);

// Removes what the kit did not make at `path` (told on standard error), so that another program
// told to write there (an adb pull) makes a file of its own. A file of the user's own stays. False,
// with the reason in `why`, when something foreign stays (a folder that is not empty).
bool RemoveForeignEntry(const std::string& path, std::string* why = nullptr);
// Clears the name `path` for a file another program makes there: whatever is there, a file of the
// user's own left from before or an entry the kit did not make (told), is removed. False, with the
// reason in `why`, when something stays (a folder).
bool ClearUserEntry(const std::string& path, std::string* why = nullptr);

// Opens a file for writing without following a link at its name: created with mode 0600 when
// missing, then truncated, or appended to when `append` is set. Whatever the kit did not make at
// the name (a link, FIFO, device, directory, another user's file) is refused. The descriptor
// (close-on-exec), or -1 with errno set.
int OpenFileForWriting(const std::string& path, bool append);
// Writes `size` bytes (or `text`) whole to the file opened that way; false when it could not.
bool WriteFileBytes(const std::string& path, const void* bytes, std::size_t size, bool append);
bool WriteFileText(const std::string& path, const std::string& text, bool append);

// The whole content of the kit's own file at `path` (opened by OpenUserFile, read-only, refusing
// what the kit did not make), for a file the kit or a program it ran wrote there. False, with
// `bytes` empty, errno set and the reason in `why` when given, when there is no such file or it
// cannot be read.
bool ReadUserFile(const std::string& path, std::string& bytes, std::string* why = nullptr);

} // namespace Zavik::OpenCL::Tools
