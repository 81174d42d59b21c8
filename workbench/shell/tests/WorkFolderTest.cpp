// The workbench's own temporary folder: where its temporary files go, its removal at the end, and
// at a start the removal of what killed workbenches left, with the folders of running ones kept.
// Each workbench here is a child process holding a WorkFolder, ended as a test needs it.
#include "shell/WorkFolder.h"

#include "common/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;
namespace fs = std::filesystem;

namespace {

// A workbench in a child process: it makes its folder and, there, a build's source copy the way
// the build driver makes it (a folder and a file of Qt's temporary kind), tells the folder's
// path, then waits until its pipe is closed and ends normally, or is killed.
class Workbench {
public:
    Workbench() {
        int toParent[2];
        int toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0) {
            return;
        }
        mPid = fork();
        if (mPid == 0) {
            close(toParent[0]);
            close(toChild[1]);
            std::string told;
            {
                const WorkFolder folder;
                QTemporaryDir sourceDir;
                sourceDir.setAutoRemove(false);
                QTemporaryFile source(sourceDir.filePath("XXXXXX"));
                source.setAutoRemove(false);
                if (source.open()) {
                    source.write("__kernel void users_code() { }\n");
                    source.close();
                }
                told = folder.path() + "\n" + source.fileName().toStdString() + "\n";
                if (write(toParent[1], told.data(), told.size()) < 0) {
                    _exit(1);
                }
                close(toParent[1]);
                char end = 0;
                while (read(toChild[0], &end, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        mRelease = toChild[1];
        std::string text;
        char buffer[512];
        for (ssize_t n = 0; (n = read(toParent[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(toParent[0]);
        const size_t line = text.find('\n');
        mFolder = text.substr(0, line);
        mSource = line == std::string::npos ? std::string() : text.substr(line + 1);
        if (!mSource.empty()) {
            mSource.pop_back();
        }
    }
    ~Workbench() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mRelease >= 0) {
            close(mRelease);
        }
    }
    // Ends it as kill -9 does.
    void kill9() {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }
    // Ends it normally; its exit status.
    int exit() {
        close(mRelease);
        mRelease = -1;
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mFolder;
    std::string mSource;

private:
    pid_t mPid = -1;
    int mRelease = -1;
};

TEST(WorkFolder, TemporaryFilesGoThereAndWhatAKilledWorkbenchLeftGoesAtTheNextStart) {
    const std::string perUser = GetTempDir();
    unsetenv("TMPDIR");

    Workbench killed;
    Workbench running;
    // Its temporary files, the copy of the user's source among them, are in its folder under the
    // per-user directory, not in the shared temporary directory.
    for (const Workbench* workbench : {&killed, &running}) {
        ASSERT_EQ(workbench->mFolder.rfind(perUser + "Vornak64-", 0), 0u) << workbench->mFolder;
        EXPECT_EQ(workbench->mSource.rfind(workbench->mFolder + "/", 0), 0u) << workbench->mSource;
        EXPECT_TRUE(fs::exists(workbench->mSource));
    }
    EXPECT_NE(killed.mFolder, running.mFolder);
    killed.kill9();
    ASSERT_TRUE(fs::exists(killed.mSource)) << "a killed workbench removes nothing itself";

    // A folder being made (its lock has no name yet) is no ended workbench's either.
    const std::string making = perUser + "Vornak64-making";
    fs::create_directory(making);
    std::ofstream(making + "/.lock.new") << "";

    {
        const WorkFolder next;
        EXPECT_FALSE(fs::exists(killed.mFolder));
        EXPECT_TRUE(fs::exists(running.mSource));
        EXPECT_TRUE(fs::exists(making));
        ASSERT_EQ(next.path().rfind(perUser + "Vornak64-", 0), 0u) << next.path();
        EXPECT_EQ(QDir::tempPath().toStdString(), next.path());
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        EXPECT_EQ(file.fileName().toStdString().rfind(next.path() + "/", 0), 0u);

        // The running one ends normally: its folder goes with it.
        EXPECT_EQ(running.exit(), 0);
        EXPECT_FALSE(fs::exists(running.mFolder));
        EXPECT_TRUE(fs::exists(next.path()));
    }
    // So does this one's, and TMPDIR is as it was.
    EXPECT_EQ(std::getenv("TMPDIR"), nullptr);
    EXPECT_EQ(RemoveFoldersOfEndedWorkbenches(perUser), 0u);
    EXPECT_TRUE(fs::exists(making));
    fs::remove_all(making);
    for (const auto& entry : fs::directory_iterator(perUser)) {
        EXPECT_NE(entry.path().filename().string().rfind("Vornak64-", 0), 0u) << entry.path();
    }
}

} // namespace
