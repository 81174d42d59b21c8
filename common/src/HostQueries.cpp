// HostQueries.cpp - the host and the process: memory sizes, names, ids and the module a code
// address lies in.
#include "common/HostQueries.h"
#include "common/HostStrings.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace Zavik::OpenCL::Utils {

namespace {

// Values of the host that do not change while the process runs. 0 means "not known yet", so a
// query that found nothing is asked again next time.
std::atomic<uint64_t> gTotalVirtualSize{0};
std::atomic<uint64_t> gTotalPhysicalSize{0};

// Reads the digits from begin up to, but not including, end; "7f" gives 7 * 16 + 15 = 127. out is
// written only on success, and an empty range succeeds with 0.
bool ParseHex(const char* begin, const char* end, uintptr_t& out) {
    uintptr_t value = 0;
    for (const char* p = begin; p != end; ++p) {
        const int digit = CharToHexDigit(*p);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    out = value;
    return true;
}

} // namespace

// The smaller of the soft address-space limit and the installed RAM. An unlimited process has
// RLIM_INFINITY, the largest value, so RAM wins; a 4 GiB limit on a 16 GiB host gives 4 GiB.
uint64_t TotalVirtualSize() {
    uint64_t kept = gTotalVirtualSize.load();
    if (kept != 0) {
        return kept;
    }
    rlimit limit{};
    struct sysinfo info {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes, and it is widened first so the product is formed in
    // 64 bits.
    const uint64_t ram = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    const uint64_t soft = static_cast<uint64_t>(limit.rlim_cur);
    kept = soft < ram ? soft : ram;
    gTotalVirtualSize.store(kept);
    return kept;
}

uint64_t TotalPhysicalSize() {
    uint64_t kept = gTotalPhysicalSize.load();
    if (kept != 0) {
        return kept;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    kept = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    gTotalPhysicalSize.store(kept);
    return kept;
}

// readlink adds no terminating zero, so the text in buf is bounded only by the returned length. On
// failure the result is -1 and buf becomes an empty string if it has room.
ssize_t GetProcessName(char* buf, size_t size) {
    const ssize_t length = readlink("/proc/self/exe", buf, size);
    if (length < 0 && buf != nullptr && size > 0) {
        buf[0] = '\0';
    }
    return length;
}

pid_t GetProcessId() {
    return getpid();
}

// Scans the process's memory map for the range around address and stores the path of the file
// mapped there. Returns the stored length without the terminator, or 0 if nothing was found.
unsigned int GetModulePathName(const void* address, char* buf, size_t size) {
    if (size == 0 || buf == nullptr) {
        return 0;
    }
    buf[0] = '\0';
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return 0;
    }
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    unsigned int result = 0;
    char line[5120];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strchr(line, '\n') == nullptr && !std::feof(maps)) {
            break; // a line longer than the limit ends the search
        }
        std::istringstream words(line);
        std::string range, perms, offset, device, inode, path;
        words >> range >> perms >> offset >> device >> inode >> path;
        // Anonymous mappings have no sixth field, so they cannot name a module and are passed
        // over.
        if (range.empty() || path.empty()) {
            continue;
        }
        const size_t dash = range.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        uintptr_t start = 0;
        uintptr_t end = 0;
        if (!ParseHex(range.data(), range.data() + dash, start) ||
            !ParseHex(range.data() + dash + 1, range.data() + range.size(), end)) {
            continue;
        }
        if (start <= wanted && wanted <= end) {
            if (safeStrCpy(buf, size, path.c_str()) == 0) {
                result = static_cast<unsigned int>(path.size());
            } else {
                // safeStrCpy refuses a path that does not fit and leaves buf alone, so the path is
                // cut here: "/lib/x.so" with size 5 becomes "/lib" and the result is 4.
                std::memcpy(buf, path.data(), size - 1);
                buf[size - 1] = '\0';
                result = static_cast<unsigned int>(size - 1);
            }
            break;
        }
    }
    std::fclose(maps);
    return result;
}

void GetModuleDirectoryImp(const void* address, char* buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return;
    }
    // With size 1 this passes 0, which returns before touching buf; the branch below then writes
    // the empty string.
    const unsigned int length = GetModulePathName(address, buf, size - 1);
    char* slash = length > 0 ? std::strrchr(buf, '/') : nullptr;
    if (slash == nullptr) {
        buf[0] = '\0';
        return;
    }
    // Keeps the slash, so "/opt/a/b.so" becomes "/opt/a/" and a file name can be appended
    // directly.
    slash[1] = '\0';
}

const char* GetFullModuleNameForLoad(const char* name) {
    return name;
}

bool GetModuleProductVersion(const void*, int*, int*, int*, int*) {
    return false;
}

pid_t GetThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

} // namespace Zavik::OpenCL::Utils

std::string getLocalHostName() {
    char name[1024];
    if (gethostname(name, sizeof name) != 0) {
        return std::string();
    }
    // POSIX does not promise a terminator when the name had to be cut, so one is forced.
    name[sizeof name - 1] = '\0';
    return name;
}

std::string GetConfigFilePath() {
    return "cl.cfg";
}

extern "C" {

// Must stay out of line: inlined, it would yield the return address of its caller instead of an
// address inside it.
__attribute__((noinline)) void* get_next_line_address() {
    return __builtin_return_address(0);
}
}
