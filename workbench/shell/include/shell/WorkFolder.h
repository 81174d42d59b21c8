// WorkFolder.h - the workbench's own temporary folder under the per-user temporary directory: the
// temporary files of the workbench (its builds' source copies and outputs among them) and of the
// programs it starts live there, and what a killed workbench left there goes at the next start.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

class WorkFolder {
public:
    // Removes the folders of workbenches that no longer run, then makes this one's
    // ("Vornak64-XXXXXX" in the per-user temporary directory, locked while the object lives) and
    // names it in TMPDIR, where Qt makes its temporary files and folders and the programs started
    // make theirs. Without a per-user temporary directory nothing changes.
    WorkFolder();
    // Removes the folder with all it holds and gives TMPDIR back its old value.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // The folder, without a '/' at its end; empty when none could be made.
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    int mLock = -1;
    bool mHadTmpDir = false;
    std::string mOldTmpDir;
};

// Removes from `directory` (ending in '/') the folders of workbenches that no longer run: those
// whose lock no process holds, a killed one's included. A folder whose lock is not made yet stays.
// The number of folders removed.
unsigned RemoveFoldersOfEndedWorkbenches(const std::string& directory);

} // namespace Zavik::OpenCL::Tools
