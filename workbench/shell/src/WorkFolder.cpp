// WorkFolder.cpp - the workbench's own temporary folder and the removal of those of ended
// workbenches.
#include "shell/WorkFolder.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "common/UserFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr const char kPrefix[] = "Vornak64-";
// Held (flock) by the workbench whose folder it is, for as long as it runs: the system lets it go
// when the process ends, however it ends.
constexpr const char kLock[] = "/.lock";

bool IsWorkFolderName(const std::string& name) {
    const std::string prefix = kPrefix;
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

unsigned RemoveFoldersOfEndedWorkbenches(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        return 0;
    }
    unsigned removed = 0;
    while (const dirent* entry = readdir(listing)) {
        if (!IsWorkFolderName(entry->d_name)) {
            continue;
        }
        const std::string folder = directory + entry->d_name;
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            continue;
        }
        // A folder without its lock is still being made: it is left alone.
        const int lock = OpenUserFile(folder + kLock, O_RDONLY, ForeignEntry::Refuse);
        if (lock < 0) {
            continue;
        }
        // Held while removing, so that two starts at once do not both remove one folder.
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
            removed += error ? 0 : 1;
        }
        close(lock);
    }
    closedir(listing);
    return removed;
}

WorkFolder::WorkFolder() {
    std::string directory;
    try {
        directory = GetTempDir();
    } catch (const KitError&) {
        // Told on standard error, and by whatever later needs the directory.
        return;
    }
    RemoveFoldersOfEndedWorkbenches(directory);

    std::string folder = directory + kPrefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        return;
    }
    // The lock is taken before it gets its name, so that no start finds it free and takes the
    // folder for an ended workbench's.
    const std::string making = folder + kLock + ".new";
    const int lock = OpenUserFile(making, O_RDWR | O_CREAT | O_EXCL, ForeignEntry::Refuse);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0 ||
        rename(making.c_str(), (folder + kLock).c_str()) != 0) {
        if (lock >= 0) {
            close(lock);
        }
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        return;
    }
    mLock = lock;
    mPath = folder;
    const char* old = std::getenv("TMPDIR");
    mHadTmpDir = old != nullptr;
    mOldTmpDir = old != nullptr ? old : "";
    setenv("TMPDIR", mPath.c_str(), 1);
}

WorkFolder::~WorkFolder() {
    if (mPath.empty()) {
        return;
    }
    if (mHadTmpDir) {
        setenv("TMPDIR", mOldTmpDir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
    close(mLock);
}

} // namespace Zavik::OpenCL::Tools
