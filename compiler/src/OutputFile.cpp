// OutputFile.cpp - replacing an output file in one step.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

// Replaces a file by writing a temporary sibling and renaming it over the target; it can also read
// a whole file or delete one. WriteOutputFile settles which file is meant, passes the open
// descriptor to WriteAll and turns an errno into text through Reason. The old content stays in
// place until the rename, so a failed write costs only the temporary, which is then unlinked.
// WriteAll loops because write may take fewer bytes than asked, and on failure it leaves errno for
// its caller.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The system's reason for `code`, in lower case.
std::string Reason(int code) {
    std::string text = std::generic_category().message(code);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

mode_t NewFileMode() {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

WriteResult WriteOutputFile(const std::string& path, const std::string& bytes, std::string* why) {
    const auto fail = [why](WriteResult result, std::string reason) {
        if (why) {
            *why = std::move(reason);
        }
        return result;
    };
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec) {
            return fail(WriteResult::OpenFailed, Reason(ec.value()));
        }
        target = resolved;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return fail(WriteResult::OpenFailed,
                    S_ISDIR(existing.st_mode) ? "is a directory" : "is not a regular file");
    }

    // The temporary sits in the target's own directory because rename cannot cross file systems.
    std::string temp = target.string() + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return fail(WriteResult::OpenFailed, Reason(errno));
    }
    temp.assign(name.data());
    // mkstemp creates the file as 0600, so the mode is set explicitly.
    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes);
    // Saved now, since the close and unlink below may overwrite errno.
    int code = ok ? 0 : errno;
    // close can report a late write error, which counts unless an earlier one is already held.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(WriteResult::WriteFailed, Reason(code));
    }
    return WriteResult::Written;
}

void RemoveFileQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(fs::path(path), ec);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace Zavik::OpenCL::Tools
