// SourceOverlay.cpp - a build that reads the user's file where it is, holding another text.
#include "SourceOverlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace Zavik::OpenCL::Driver {

namespace {

// Decides whether a file on disk already holds a given text, and writes the overlay documents that
// let the compiler read other content under a file's or folder's name. Both sides of the
// comparison lose a leading byte order mark first. The documents put paths through yamlQuoted, as
// these may contain quotes or backslashes.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view unmarked(std::string_view bytes) {
    return bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark
               ? bytes.substr(kByteOrderMark.size())
               : bytes;
}

// A text for a YAML document, between double quotes.
std::string yamlQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

bool fileHolds(const std::string& path, std::string_view text) {
    text = unmarked(text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // A file of another size holds another text: it is not read.
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<size_t>(info.st_size) <= text.size() + kByteOrderMark.size();
    std::string bytes;
    if (read) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t at = 0;
        while (read && at < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
            // A read may return fewer bytes than asked, hence the loop. An error or an early end,
            // as when the file has shrunk since fstat, makes the answer false.
            read = got > 0;
            at += read ? static_cast<size_t>(got) : 0;
        }
    }
    ::close(fd);
    return read && unmarked(bytes) == text;
}

std::string overlayDocument(const std::string& absolutePath, const std::string& contentPath) {
    const std::filesystem::path path(absolutePath);
    // For "/a/b.cl" the root is the directory "/a" with the single entry "b.cl". External names
    // are off, so the compiler reports that path and not contentPath.
    return "{ 'version': 0, 'use-external-names': false, 'roots': [ { 'name': " +
           yamlQuoted(path.parent_path().string()) +
           ", 'type': 'directory', 'contents': [ { 'name': " +
           yamlQuoted(path.filename().string()) +
           ", 'type': 'file', 'external-contents': " + yamlQuoted(contentPath) + " } ] } ] }\n";
}

std::string folderOverlayDocument(const std::vector<std::pair<std::string, std::string>>& remaps) {
    std::string roots;
    for (const auto& [name, folder] : remaps) {
        // The separator goes before every entry but the first; an empty list gives an empty roots
        // array.
        roots += std::string(roots.empty() ? "" : ", ") + "{ 'name': " + yamlQuoted(name) +
                 ", 'type': 'directory-remap', 'external-contents': " + yamlQuoted(folder) + " }";
    }
    return "{ 'version': 0, 'use-external-names': true, 'roots': [ " + roots + " ] }\n";
}

} // namespace Zavik::OpenCL::Driver
