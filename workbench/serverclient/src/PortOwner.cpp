/*
 * Tells from /proc whether a process, or one below it, listens on a TCP port. The socket tables
 * give the inodes of the sockets listening there, written as the links in a process's fd folder
 * show them; ListensOn() then looks for one of these among the descriptors of the process tree.
 * The readings are taken one after another, so entries that vanish between them are passed over.
 */
#include "serverclient/PortOwner.h"

#include "common/HostFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// The state a listening socket has in the tables.
const char* const kListen = "0A";

bool IsNumber(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// Gives process ids for /proc and descriptors for an fd folder. A folder that cannot be opened
// gives an empty list, so such a process simply matches nothing.
std::vector<std::string> NumberedEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (IsNumber(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// `pid` and every process below it.
std::set<pid_t> ProcessTree(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    for (const std::string& name : NumberedEntries("/proc")) {
        // The parent follows the name in parentheses, which may itself hold blanks.
        // A process that ends between the listing and the read is no one's parent any more.
        std::string stat;
        try {
            stat = ReadFileContents("/proc/" + name + "/stat");
        } catch (const std::exception&) {
            continue;
        }
        // The last parenthesis counts, as the name may hold some too: "12 (a) b) S 1" leaves " S
        // 1", hence parent 1.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent) {
            children.emplace(parent, static_cast<pid_t>(std::atoi(name.c_str())));
        }
    }
    std::set<pid_t> tree{pid};
    std::vector<pid_t> open{pid};
    while (!open.empty()) {
        const pid_t at = open.back();
        open.pop_back();
        const auto [first, last] = children.equal_range(at);
        for (auto it = first; it != last; ++it) {
            // Only a process not seen before is followed, so the walk ends even if ids reused
            // during the listing form a loop.
            if (tree.insert(it->second).second) {
                open.push_back(it->second);
            }
        }
    }
    return tree;
}

} // namespace

// Returns a line "socket:[inode]" for each listening socket on `port`, or an empty text. Rows with
// too few fields are skipped.
std::string ListeningSocketsIn(const std::string& table, uint32_t port) {
    std::istringstream lines(table);
    std::string line;
    std::string sockets;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            state != kListen) {
            continue;
        }
        const auto colon = local.rfind(':');
        // The port follows the last colon in hexadecimal: "0100007F:1F90" is port 8080.
        if (colon == std::string::npos ||
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
            continue;
        }
        sockets += "socket:[" + inode + "]\n";
    }
    return sockets;
}

bool ListensOn(pid_t pid, uint32_t port) {
    if (pid <= 0) {
        return false;
    }
    const std::string tables = ReadFileContents("/proc/net/tcp");
    const std::string tables6 = ReadFileContents("/proc/net/tcp6");
    // A system that shows no socket tables cannot tell: the answer is taken as it comes.
    if (tables.empty() && tables6.empty()) {
        return true;
    }
    const std::string sockets =
        ListeningSocketsIn(tables, port) + ListeningSocketsIn(tables6, port);
    // With no listener on the port, the costlier walk through the processes is spared.
    if (sockets.empty()) {
        return false;
    }
    for (const pid_t member : ProcessTree(pid)) {
        const std::string folder = "/proc/" + std::to_string(member) + "/fd";
        for (const std::string& fd : NumberedEntries(folder)) {
            char target[64];
            // readlink writes no closing NUL, so one byte is kept free for it.
            const ssize_t length = readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
            if (length <= 0) {
                continue;
            }
            target[length] = '\0';
            if (sockets.find(std::string(target) + "\n") != std::string::npos) {
                return true;
            }
        }
    }
    // Something listens on the port, but no descriptor that could be read in this tree belongs to
    // it.
    return false;
}

} // namespace Zavik::OpenCL::Tools
