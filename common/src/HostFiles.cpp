// HostFiles.cpp - whole-file reads and writes, and opening a file only when it is a plain one.
#include "common/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

void WriteContentToFile(const std::string& content, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OpenRegularFile(const std::string& path, uint64_t limit, std::string& why, int& error) {
    const auto refuse = [&](int code, std::string reason) {
        error = code;
        why = std::move(reason);
        if (why.empty()) {
            why = std::generic_category().message(code);
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        }
        return -1;
    };
    // Looked at before it is opened, since opening a FIFO waits for a writer and opening a device
    // can do something of its own; and again once open, in case the path changed in between.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return refuse(errno, "");
    }
    int fd = -1;
    if (S_ISREG(status.st_mode)) {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return refuse(errno, "");
        }
        if (fstat(fd, &status) != 0) {
            const int code = errno;
            close(fd);
            return refuse(code, "");
        }
    }
    if (!S_ISREG(status.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return refuse(0, S_ISDIR(status.st_mode)    ? "is a directory"
                         : S_ISFIFO(status.st_mode) ? "is a FIFO"
                         : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)
                             ? "is a device"
                             : "is not a regular file");
    }
    if (static_cast<uint64_t>(status.st_size) > limit) {
        close(fd);
        return refuse(0, "is " + std::to_string(status.st_size) + " bytes, more than the " +
                             std::to_string(limit) + " bytes allowed");
    }
    error = 0;
    why.clear();
    return fd;
}
