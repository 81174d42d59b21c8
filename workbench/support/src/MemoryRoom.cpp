/*
 * Works out how many more bytes the process may take and refuses an array that would not fit.
 * CheckMemoryFor is the gate: small sizes pass at once, larger ones are held against FreeMemory.
 * That gathers the process's own limits, its control groups and the system's available memory, and
 * Lower keeps the tightest of them together with its name for the error text. UINT64_MAX stands
 * for no bound throughout, so a control group file that cannot be read refuses nothing.
 */
#include "support/MemoryRoom.h"

#include "common/KitError.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

// What the window needs beyond the array itself while it reads and sends it (its widgets,
// threads and the message's head): kept free so that the read does not end in a failed
// allocation elsewhere.
constexpr uint64_t kReserveBytes = 64ull << 20;
constexpr uint64_t kSmallBytes = 1ull << 20;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Lower(MemoryRoom& room, uint64_t bytes, const char* bound) {
    if (bytes < room.bytes) {
        room.bytes = bytes;
        room.boundBy = bound;
    }
}

// The limit is in bytes, the held amount in kilobytes; -1 from KilobytesOf counts as nothing held.
// A limit of 1000000 with 500 kB held leaves 1000000 - 512000 = 488000.
uint64_t Left(uint64_t limit, int64_t heldKb) {
    const uint64_t held = heldKb > 0 ? static_cast<uint64_t>(heldKb) * 1024 : 0;
    return limit > held ? limit - held : 0;
}

// The process's soft limit of `resource`, UINT64_MAX without one.
uint64_t SoftLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

// The least room of the process's control group and of the groups above it (each may bound it).
uint64_t ControlGroupRoom() {
    std::istringstream lines(ReadText("/proc/self/cgroup"));
    std::string line;
    std::string path;
    while (std::getline(lines, line)) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
        }
    }
    uint64_t room = UINT64_MAX;
    if (path.empty()) {
        return room;
    }
    while (true) {
        const std::string folder = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
        // A file that cannot be opened reads as empty text, which GroupRoom takes as no limit.
        const uint64_t left =
            GroupRoom(ReadText(folder + "/memory.max"), ReadText(folder + "/memory.current"));
        room = left < room ? left : room;
        // One step up each turn: /a/b, then /a, then /, which is read last and ends the loop.
        const auto slash = path.find_last_of('/');
        if (path == "/" || slash == std::string::npos) {
            break;
        }
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return room;
}

} // namespace

int64_t KilobytesOf(const std::string& text, const std::string& key) {
    const std::string head = key + ":";
    std::size_t at = text.rfind("\n" + head);
    // The key counts only at the start of a line, so a longer name ending in it does not match;
    // when found after a newline, the position moves past that newline.
    at = text.compare(0, head.size(), head) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos) {
        return -1;
    }
    const char* start = text.c_str() + at + head.size();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    return end == start || errno != 0 || value < 0 ? -1 : value;
}

uint64_t GroupRoom(const std::string& maxText, const std::string& currentText) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long max = std::strtoull(maxText.c_str(), &end, 10);
    // The word max holds no digits and so means no limit; a leading minus is turned away because
    // strtoull would wrap it to a huge number.
    if (end == maxText.c_str() || errno != 0 || maxText[0] == '-') {
        return UINT64_MAX;
    }
    errno = 0;
    const unsigned long long current = std::strtoull(currentText.c_str(), &end, 10);
    if (end == currentText.c_str() || errno != 0 || currentText[0] == '-') {
        return UINT64_MAX;
    }
    return max > current ? max - current : 0;
}

MemoryRoom FreeMemory() {
    MemoryRoom room;
    const std::string status = ReadText("/proc/self/status");
    // UINT64_MAX must not reach Left: with the held bytes taken off, it would pass for a real
    // bound.
    if (const uint64_t limit = SoftLimit(RLIMIT_AS); limit != UINT64_MAX) {
        Lower(room, Left(limit, KilobytesOf(status, "VmSize")),
              "the process's address-space limit");
    }
    if (const uint64_t limit = SoftLimit(RLIMIT_DATA); limit != UINT64_MAX) {
        Lower(room, Left(limit, KilobytesOf(status, "VmData")), "the process's data-size limit");
    }
    Lower(room, ControlGroupRoom(), "the memory limit of its control group");
    if (const int64_t available = KilobytesOf(ReadText("/proc/meminfo"), "MemAvailable");
        available >= 0) {
        Lower(room, static_cast<uint64_t>(available) * 1024, "the system's available memory");
    }
    return room;
}

void CheckMemoryFor(const std::string& what, uint64_t bytes) {
    // A small array is not worth the reading of the system's files (a run binds many of them).
    if (bytes < kSmallBytes) {
        return;
    }
    const MemoryRoom room = FreeMemory();
    // The first comparison keeps the subtraction from wrapping. With 150 MiB free, 100 MiB is
    // refused, as the 50 MiB left fall short of the 64 MiB reserve.
    if (room.bytes == UINT64_MAX || (bytes <= room.bytes && room.bytes - bytes >= kReserveBytes)) {
        return;
    }
    throw KitError(what + " holds " + std::to_string(bytes) +
                   " bytes, more than the workbench can still take: " + std::to_string(room.bytes) +
                   " bytes are free (" + room.boundBy + "). Its values were not read.");
}

} // namespace Zavik::OpenCL::Tools
