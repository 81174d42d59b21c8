// ValueText.cpp - text and file helpers shared by the value sources and the values CSV writer.
#include "ValueText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

std::vector<std::string> SplitAtCommas(const std::string& text, bool keepEmpty) {
    std::vector<std::string> fields;
    if (text.empty()) {
        return fields;
    }
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type comma = text.find(',', start);
        const std::string::size_type end = comma == std::string::npos ? text.size() : comma;
        if (keepEmpty || end > start) {
            fields.push_back(text.substr(start, end - start));
        }
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

std::string FileExtension(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") {
        return std::string();
    }
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

namespace {

const char kOpenFailure[] = "Failed to open the CSV file";
const char kWriteFailure[] = "Failed to write the CSV file";

// Creates a new file beside `path` with a name no other writer uses; -1 when impossible.
int createSibling(const std::string& path, std::string& created) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        const int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void ReplaceCsvFile(const std::string& path, const std::string& text) {
    struct stat old {};
    const bool replacing = stat(path.c_str(), &old) == 0;
    // A file the user may not write stays as it is, as it would with a plain truncating open.
    if (replacing && (!S_ISREG(old.st_mode) || access(path.c_str(), W_OK) != 0)) {
        throw std::string(kOpenFailure);
    }
    std::string temp;
    const int fd = createSibling(path, temp);
    if (fd < 0) {
        throw std::string(kOpenFailure);
    }
    // The new file keeps the permissions of the one it replaces.
    bool ok = !replacing || fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, text);
    ok = (close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        throw std::string(kWriteFailure);
    }
}

} // namespace Zavik::OpenCL::Tools
