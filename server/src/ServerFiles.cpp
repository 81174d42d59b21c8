// ServerFiles.cpp - the record of a server's output dumps, the removal of those of ended servers,
// and the removal of logs that hold nothing worth keeping.
#include "server/ServerFiles.h"
#include "common/KitError.h"
#include "server/OutputLimit.h"

#include "common/Constants.h"
#include "common/Paths.h"
#include "common/UserFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

const char kRecordPrefix[] = "VNDumps";
const char kRecordExtension[] = ".lst";
// A record lists paths of one directory; anything longer is not one of ours.
constexpr uint64_t kRecordLimit = 64u << 20;
// The logs of an ordinary start and end are a line or two.
constexpr uint64_t kQuietLogLimit = 4096;

// The rest of the file's text.
bool readText(int fd, std::string& text) {
    text.clear();
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(block, static_cast<std::size_t>(n));
    }
}

// Opens for reading a file of the user's own of at most `limit` bytes; -1 when there is none such
// (a link, another user's file or anything the kit did not make is not read).
int openOwnFile(const std::string& path, uint64_t limit) {
    const int fd = OpenUserFile(path, O_RDONLY, ForeignEntry::Refuse);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) > limit) {
        close(fd);
        return -1;
    }
    return fd;
}

// The whole text of a file of the user's own of at most `limit` bytes; false when there is none
// such.
bool readFile(const std::string& path, uint64_t limit, std::string& text) {
    const int fd = openOwnFile(path, limit);
    if (fd < 0) {
        return false;
    }
    const bool read = readText(fd, text);
    close(fd);
    return read;
}

// "VNDumps<digits>.lst".
bool isRecordName(const std::string& name) {
    const std::string prefix = kRecordPrefix;
    const std::string extension = kRecordExtension;
    if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - extension.size(), extension.size(), extension)) {
        return false;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

// The paths a record lists, one a line.
std::vector<std::string> listedPaths(const std::string& text) {
    std::vector<std::string> paths;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            paths.push_back(line);
        }
    }
    return paths;
}

// A dump of a server in `directory`: a plain file right in it, named like a dump.
bool isDumpOf(const std::string& directory, const std::string& path) {
    if (path.size() <= directory.size() + 4 || path.compare(0, directory.size(), directory) != 0) {
        return false;
    }
    const std::string name = path.substr(directory.size());
    const std::string extension = name.substr(name.size() - 4);
    if (name.find('/') != std::string::npos || (extension != ".csv" && extension != ".img")) {
        return false;
    }
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A line of an ordinary end: the abort, a stop signal, or a transfer the stop signal cut short.
bool isEndLine(const std::string& line) {
    const std::string cut = ": ended by a signal";
    return line == "Server aborting..." || line.rfind("Server ending on signal ", 0) == 0 ||
           (line.rfind("Exception in thread: ", 0) == 0 && line.size() > cut.size() &&
            line.compare(line.size() - cut.size(), cut.size(), cut) == 0);
}

} // namespace

DumpRecord::~DumpRecord() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

const std::string& DumpRecord::Directory(const std::string& temporary) {
    if (m_fd >= 0) {
        return m_directory;
    }
    const std::string folder = kRecordPrefix + std::to_string(getpid());
    const std::string stem = temporary + folder;
    const std::string name = stem + kRecordExtension;
    const auto fail = [&stem](const std::string& reason) {
        throw KitError("Failed to make the directory of the output dumps " + stem + ": " + reason);
    };
    // Locked before it has its name, so that no start finds it unlocked and takes it for the
    // record of an ended server.
    const std::string making = name + ".new";
    const int fd = OpenFileForWriting(making, false);
    if (fd < 0) {
        fail(std::strerror(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(making.c_str(), name.c_str()) != 0) {
        const int error = errno;
        close(fd);
        unlink(making.c_str());
        fail(std::strerror(error));
    }
    // A directory of the same name was left by a killed server whose number this one has now:
    // nothing in it is anyone's any more, and the record says so from here on.
    std::string why;
    if (!MakeUserFolders(temporary, folder, ForeignEntry::Refuse, &why)) {
        unlink(name.c_str());
        close(fd);
        fail(why);
    }
    m_fd = fd;
    m_path = name;
    m_directory = stem + "/";
    return m_directory;
}

bool DumpRecord::Add(const std::string& dump) {
    if (m_fd < 0 || dump.find('\n') != std::string::npos) {
        return false;
    }
    const std::string line = dump + "\n";
    return write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void DumpRecord::Remove() {
    if (m_fd >= 0) {
        rmdir(m_directory.c_str());
        unlink(m_path.c_str());
        close(m_fd);
        m_fd = -1;
    }
}

unsigned RemoveDumpsOfEndedServers(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        return 0;
    }
    // The records of ended servers stay locked by this process until their dumps are gone, so
    // that two starts at once do not both take them.
    std::vector<std::pair<std::string, int>> ended;
    std::set<std::string> kept;
    // Each dump listed by an ended record, with that record's own dump directory.
    std::vector<std::pair<std::string, std::string>> removable;
    while (const dirent* entry = readdir(listing)) {
        if (!isRecordName(entry->d_name)) {
            continue;
        }
        const std::string path = directory + entry->d_name;
        const int fd = openOwnFile(path, kRecordLimit);
        if (fd < 0) {
            continue;
        }
        std::string text;
        const bool read = readText(fd, text);
        const std::vector<std::string> paths = listedPaths(text);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Its server runs: what it lists stays, also where an ended one lists the same name.
            kept.insert(paths.begin(), paths.end());
            close(fd);
            continue;
        }
        if (!read) {
            close(fd);
            continue;
        }
        const std::string own = path.substr(0, path.size() - std::strlen(kRecordExtension)) + "/";
        for (const std::string& dump : paths) {
            removable.emplace_back(dump, own);
        }
        ended.emplace_back(path, fd);
    }
    closedir(listing);

    unsigned removed = 0;
    for (const auto& [dump, own] : removable) {
        if (kept.count(dump) == 0 && (isDumpOf(own, dump) || isDumpOf(directory, dump)) &&
            unlink(dump.c_str()) == 0) {
            ++removed;
        }
    }
    for (const auto& [path, fd] : ended) {
        // Its dump directory, once nothing is left in it.
        rmdir(path.substr(0, path.size() - std::strlen(kRecordExtension)).c_str());
        unlink(path.c_str());
        close(fd);
    }
    return removed;
}

void RemoveQuietLogs(const std::string& directory, uint16_t port) {
    const std::string number = std::to_string(port);
    const std::string errorLog = directory + ERROR_LOG_PREFIX + number + ERROR_LOG_EXTENSION;
    std::string text;
    if (readFile(errorLog, kQuietLogLimit, text)) {
        bool quiet = true;
        std::istringstream lines(text);
        for (std::string line; quiet && std::getline(lines, line);) {
            quiet = isEndLine(line);
        }
        if (quiet) {
            unlink(errorLog.c_str());
        }
    }

    // The workbench writes the server's standard output there; only that very file goes.
    const std::string runLog = directory + "/VNLog" + number + ".txt";
    struct stat output {};
    struct stat file {};
    if (fstat(GivenStandardOutput(), &output) == 0 && S_ISREG(output.st_mode) &&
        lstat(runLog.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
        file.st_dev == output.st_dev && file.st_ino == output.st_ino &&
        readFile(runLog, kQuietLogLimit, text) &&
        text == "Starting server on port " + number + "\n") {
        unlink(runLog.c_str());
    }
}

} // namespace Zavik::OpenCL::Tools
