// ValueText.cpp - text and file helpers shared by the value sources and the values CSV writer.
#include "ValueText.h"

#include "common/HostFiles.h"
#include "common/KitError.h"
#include "common/Stringify.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

// Splits comma lists, finds file extensions, reads text files in blocks and replaces a CSV file as
// a whole. LineReader keeps its unread bytes between mStart and mEnd of one buffer: lines() looks
// for line feeds there, fill() brings in more, and next() is built on lines() and consume().
// CsvFileReplacement writes to a temporary sibling, and commit() renames it over the target. Until
// then mFd and mTemp tell the destructor what is left to close and remove.
std::vector<std::string> SplitAtCommas(const std::string& text, bool keepEmpty) {
    std::vector<std::string> fields;
    if (text.empty()) {
        return fields;
    }
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type comma = text.find(',', start);
        const std::string::size_type end = comma == std::string::npos ? text.size() : comma;
        // For "a,,b," keepEmpty gives "a", "", "b", ""; without it only "a" and "b" remain.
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
    // The directory part goes first, so the dot in "run.d/values" is not taken for an extension.
    const std::string::size_type slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") {
        return std::string();
    }
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string TooFewElementsText(std::size_t found, unsigned width) {
    return "Too few elements for this type - found " +
           stringify<unsigned int>(static_cast<unsigned int>(found)) + " instead of " +
           stringify<unsigned int>(width);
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
        // Only a name already taken is worth another try with the next counter value; other
        // errors, such as a missing directory, would repeat.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

LineReader::LineReader(const std::string& path) : mBuffer(1 << 20) {
    // Only a regular file: a FIFO would wait for a writer, and a device may never end.
    std::string why;
    int error = 0;
    mFd = OpenRegularFile(path, UINT64_MAX, why, error);
}

LineReader::~LineReader() {
    if (mFd >= 0) {
        close(mFd);
    }
}

bool LineReader::fill() {
    if (mAtEnd || mFd < 0) {
        return false;
    }
    // The unread part moves to the front; a line longer than the block makes room for itself.
    if (mStart > 0) {
        // The ranges can overlap, which memmove allows and memcpy does not. Pointers given out
        // earlier by lines() or next() are stale from here on.
        std::memmove(mBuffer.data(), mBuffer.data() + mStart, mEnd - mStart);
        mEnd -= mStart;
        mStart = 0;
    }
    if (mEnd == mBuffer.size()) {
        mBuffer.resize(mBuffer.size() * 2);
    }
    for (;;) {
        const ssize_t n = read(mFd, mBuffer.data() + mEnd, mBuffer.size() - mEnd);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            mAtEnd = true;
            return false;
        }
        mEnd += static_cast<std::size_t>(n);
        return true;
    }
}

bool LineReader::lines(const char*& begin, const char*& end) {
    std::size_t searched = mStart;
    for (;;) {
        // The search runs backwards for the last line feed, so one call hands out as many whole
        // lines as the buffer holds.
        const void* feed = memrchr(mBuffer.data() + searched, '\n', mEnd - searched);
        if (feed != nullptr) {
            begin = mBuffer.data() + mStart;
            end = static_cast<const char*>(feed) + 1;
            return true;
        }
        // This is an offset from the front, where fill() moves the unread bytes. With mStart 100
        // and mEnd 160, the 60 bytes already searched end up at 0 to 59, and the search goes on at
        // 60.
        searched = mEnd - mStart;
        if (!fill()) {
            begin = mBuffer.data() + mStart;
            end = mBuffer.data() + mEnd;
            return false;
        }
    }
}

bool LineReader::next(const char*& begin, const char*& end) {
    const char* whole = nullptr;
    if (!lines(begin, whole)) {
        // No line feed is left, so the remaining bytes are the line. Consuming them makes later
        // calls give an empty one.
        end = whole;
        consume(whole);
        return false;
    }
    end =
        static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(whole - begin)));
    consume(end + 1);
    return true;
}

CsvFileReplacement::CsvFileReplacement(const std::string& path) : mPath(path) {
    struct stat old {};
    const bool replacing = stat(path.c_str(), &old) == 0;
    // A file the user may not write stays as it is, as it would with a plain truncating open.
    if (replacing && (!S_ISREG(old.st_mode) || access(path.c_str(), W_OK) != 0)) {
        throw KitError(kOpenFailure);
    }
    mFd = createSibling(path, mTemp);
    if (mFd < 0) {
        throw KitError(kOpenFailure);
    }
    // The new file keeps the permissions of the one it replaces.
    if (replacing && fchmod(mFd, old.st_mode & 07777) != 0) {
        // A throwing constructor gets no destructor call, so fail() itself has to close and remove
        // the new file.
        fail();
    }
}

CsvFileReplacement::~CsvFileReplacement() {
    if (mFd >= 0) {
        close(mFd);
    }
    if (!mTemp.empty()) {
        unlink(mTemp.c_str());
    }
}

void CsvFileReplacement::fail() {
    close(mFd);
    // Clearing mFd and mTemp keeps the destructor from closing or unlinking a second time; the
    // descriptor number may by then belong to another file.
    mFd = -1;
    unlink(mTemp.c_str());
    mTemp.clear();
    throw KitError(kWriteFailure);
}

void CsvFileReplacement::write(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(mFd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail();
        }
        // A write may take only part of the bytes: after 4 of 10, the loop goes on with the other
        // 6.
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void CsvFileReplacement::commit() {
    // Closing comes before the rename because close can still report a write error, and the old
    // file must then stay. mFd is given up whatever close returns.
    const bool closed = close(mFd) == 0;
    mFd = -1;
    if (!closed || std::rename(mTemp.c_str(), mPath.c_str()) != 0) {
        unlink(mTemp.c_str());
        mTemp.clear();
        throw KitError(kWriteFailure);
    }
    mTemp.clear();
}

} // namespace Zavik::OpenCL::Tools
