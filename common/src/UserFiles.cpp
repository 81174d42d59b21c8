// UserFiles.cpp - the kit's files and folders in the per-user temporary directory, opened and made
// so that nothing planted there leads a write elsewhere.
#include "common/UserFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

// Why the entry described by `info` is no file (or, with `folder`, no folder) of the kit's, with
// the error that says so; empty when it is the user's own. A file of the kit's has no other name:
// a hard link to someone's file, planted under the kit's name, would pass every other check.
std::string ForeignReason(const struct stat& info, bool folder, int& error) {
    if (S_ISLNK(info.st_mode)) {
        error = ELOOP;
        return "it is a symbolic link";
    }
    if (folder && !S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
        return "it is not a directory";
    }
    if (!folder && S_ISDIR(info.st_mode)) {
        error = EISDIR;
        return "it is a directory";
    }
    if (!folder && !S_ISREG(info.st_mode)) {
        error = EINVAL;
        return "it is not a plain file";
    }
    if (info.st_uid != geteuid()) {
        error = EPERM;
        return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if (!folder && info.st_nlink > 1) {
        error = EMLINK;
        return "it has other names (hard links)";
    }
    return std::string();
}

int Fail(int error, const std::string& reason, std::string* why) {
    if (why != nullptr) {
        *why = reason;
    }
    errno = error;
    return -1;
}

int FailWithSystemError(std::string* why) {
    const int error = errno;
    return Fail(error, std::strerror(error), why);
}

void TellRemoved(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "Removed %s, which the kit did not make: %s.\n", path.c_str(),
                 reason.c_str());
}

int OpenRetrying(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The opened file of the user's own made ready for use: emptied when asked, mode 0600, blocking.
int Ready(int fd, bool truncate, std::string* why) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || (truncate && ftruncate(fd, 0) != 0) ||
        ((info.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error, std::strerror(error), why);
    }
    return fd;
}

// Makes the one folder `path`, or takes the user's own folder there.
bool MakeUserFolder(const std::string& path, ForeignEntry foreign, std::string* why) {
    // Once more after a foreign entry went, or when the entry changed under the checks.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            FailWithSystemError(why);
            return false;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if ((fd < 0 && lstat(path.c_str(), &info) != 0) || (fd >= 0 && fstat(fd, &info) != 0)) {
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            if (error == ENOENT) {
                continue;
            }
            Fail(error, std::strerror(error), why);
            return false;
        }
        int error = 0;
        const std::string reason = ForeignReason(info, true, error);
        if (reason.empty() && fd < 0) {
            continue; // a folder made after the open failed
        }
        if (reason.empty()) {
            const bool privateNow = (info.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0;
            const int chmodError = errno;
            close(fd);
            if (!privateNow) {
                Fail(chmodError, std::strerror(chmodError), why);
            }
            return privateNow;
        }
        if (fd >= 0) {
            close(fd);
        }
        if (foreign == ForeignEntry::Refuse) {
            Fail(error, reason, why);
            return false;
        }
        // Another user's folder goes only when it is empty: what is in it is not ours to remove.
        if ((S_ISDIR(info.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
            Fail(error, reason + "; it cannot be removed: " + std::strerror(errno), why);
            return false;
        }
        TellRemoved(path, reason);
    }
    Fail(EAGAIN, "it changed while it was made", why);
    return false;
}

} // namespace

int OpenUserFile(const std::string& path, int flags, ForeignEntry foreign, std::string* why) {
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = create && (flags & O_EXCL) != 0;
    const bool truncate = (flags & O_TRUNC) != 0;
    // Not blocking: a FIFO someone made at the name would otherwise hold the open until a
    // reader comes. It is found out below with anything else that is no plain file.
    const int base =
        (flags & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // Once more after a foreign entry went, or when the entry changed under the checks.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (create) {
            const int fd = OpenRetrying(path, base | O_CREAT | O_EXCL);
            if (fd >= 0) {
                return Ready(fd, false, why);
            }
            if (errno != EEXIST) {
                return FailWithSystemError(why);
            }
        }
        struct stat entry {};
        if (lstat(path.c_str(), &entry) != 0) {
            if (errno == ENOENT && create) {
                continue;
            }
            return FailWithSystemError(why);
        }
        int error = 0;
        const std::string reason = ForeignReason(entry, false, error);
        if (!reason.empty()) {
            // A folder is never removed in a file's place, whoever made it.
            if (foreign == ForeignEntry::Refuse || S_ISDIR(entry.st_mode)) {
                return Fail(error, reason, why);
            }
            if (unlink(path.c_str()) != 0) {
                return Fail(errno, reason + "; it cannot be removed: " + std::strerror(errno), why);
            }
            TellRemoved(path, reason);
            if (!create) {
                return Fail(ENOENT, std::strerror(ENOENT), why);
            }
            continue;
        }
        if (exclusive) {
            return Fail(EEXIST, std::strerror(EEXIST), why);
        }
        const int fd = OpenRetrying(path, base);
        if (fd < 0) {
            if ((errno == ENOENT && create) || errno == ELOOP) {
                continue;
            }
            return FailWithSystemError(why);
        }
        // The very file that was checked, not one put in its place meanwhile.
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev ||
            opened.st_ino != entry.st_ino) {
            close(fd);
            continue;
        }
        return Ready(fd, truncate, why);
    }
    return Fail(EAGAIN, "it changed while it was opened", why);
}

bool MakeUserFolders(const std::string& directory, const std::string& relative,
                     ForeignEntry foreign, std::string* why) {
    std::string path = directory;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        if (name == "." || name == "..") {
            Fail(EINVAL, "a folder cannot be named \"" + name + "\"", why);
            return false;
        }
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
        path += name;
        if (!MakeUserFolder(path, foreign, why)) {
            return false;
        }
    }
    return true;
}

namespace {

// Removes the entry at `path`: when `ownToo`, whatever it is (but a folder of the user's own),
// else only one the kit did not make.
bool RemoveEntry(const std::string& path, bool ownToo, std::string* why) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        FailWithSystemError(why);
        return false;
    }
    int error = 0;
    const std::string reason = ForeignReason(entry, false, error);
    const bool ownFolder = S_ISDIR(entry.st_mode) && entry.st_uid == geteuid();
    if ((reason.empty() && !ownToo) || (ownFolder && !ownToo)) {
        return true;
    }
    if (ownFolder) {
        Fail(EISDIR, "it is a directory", why);
        return false;
    }
    if ((S_ISDIR(entry.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0 &&
        errno != ENOENT) {
        Fail(errno, reason + "; it cannot be removed: " + std::strerror(errno), why);
        return false;
    }
    if (!reason.empty()) {
        TellRemoved(path, reason);
    }
    return true;
}

} // namespace

bool RemoveForeignEntry(const std::string& path, std::string* why) {
    return RemoveEntry(path, false, why);
}

bool ClearUserEntry(const std::string& path, std::string* why) {
    return RemoveEntry(path, true, why);
}

int OpenFileForWriting(const std::string& path, bool append) {
    return OpenUserFile(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                        ForeignEntry::Refuse);
}

bool WriteFileBytes(const std::string& path, const void* bytes, std::size_t size, bool append) {
    const int fd = OpenFileForWriting(path, append);
    if (fd < 0) {
        return false;
    }
    const auto* data = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return close(fd) == 0 && done == size;
}

bool WriteFileText(const std::string& path, const std::string& text, bool append) {
    return WriteFileBytes(path, text.data(), text.size(), append);
}

bool ReadUserFile(const std::string& path, std::string& bytes, std::string* why) {
    bytes.clear();
    const int fd = OpenUserFile(path, O_RDONLY, ForeignEntry::Refuse, why);
    if (fd < 0) {
        return false;
    }
    char block[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            close(fd);
            bytes.clear();
            errno = error;
            if (why != nullptr) {
                *why = std::strerror(error);
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

} // namespace Zavik::OpenCL::Tools
