// The kit's files and folders in a directory of the user's: what someone else left at their names
// (a link, a file with another name, a FIFO, a folder, another user's file) is refused or
// removed, never written through, and what the kit makes there is the user's alone.
#include "common/UserFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class UserFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "userfiles.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern + "/";
        // What the entries planted here lead to: the other user's file and folder.
        m_theirs = m_dir + "theirs";
        fs::create_directory(m_theirs);
        std::ofstream(m_theirs + "/file") << "theirs";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // An entry someone else left at `name`: what makes it, and the error it is refused with.
    struct Planted {
        const char* what;
        std::function<void(const std::string&)> plant;
        int error;
        bool rootOnly = false;
    };
    std::vector<Planted> planted() const {
        const std::string target = m_theirs + "/file";
        return {
            {"a link to a file",
             [target](const std::string& at) { fs::create_symlink(target, at); }, ELOOP},
            {"a dangling link",
             [this](const std::string& at) { fs::create_symlink(m_theirs + "/new", at); }, ELOOP},
            {"a second name of a file",
             [target](const std::string& at) { fs::create_hard_link(target, at); }, EMLINK},
            {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
             EINVAL},
            {"another user's file",
             [](const std::string& at) {
                 std::ofstream(at) << "theirs";
                 ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
                 ASSERT_EQ(chmod(at.c_str(), 0666), 0);
             },
             EPERM, true},
        };
    }
    // The other user's file and folder as they were.
    void expectTheirsKept() const {
        EXPECT_EQ(Read(m_theirs + "/file"), "theirs");
        EXPECT_EQ(std::distance(fs::directory_iterator(m_theirs), fs::directory_iterator()), 1);
    }

    std::string m_dir;
    std::string m_theirs;
};

TEST_F(UserFilesTest, WhatTheKitDidNotMakeIsRefusedOrReplacedNeverWrittenThrough) {
    for (const Planted& entry : planted()) {
        if (entry.rootOnly && geteuid() != 0) {
            continue; // only root can leave a file of another user here
        }
        SCOPED_TRACE(entry.what);
        const std::string path = m_dir + "log.txt";
        entry.plant(path);
        const mode_t before = Mode(path);
        std::string why;
        EXPECT_EQ(OpenUserFile(path, O_WRONLY | O_CREAT | O_TRUNC, ForeignEntry::Refuse, &why), -1);
        EXPECT_EQ(errno, entry.error);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(Mode(path), before);
        EXPECT_FALSE(WriteFileText(path, "x", true));

        const int fd = OpenUserFile(path, O_WRONLY | O_CREAT | O_TRUNC, ForeignEntry::Remove);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "ours", 4), 4);
        close(fd);
        EXPECT_EQ(Mode(path), S_IFREG | 0600);
        EXPECT_EQ(Read(path), "ours");
        expectTheirsKept();
        fs::remove(path);
    }
}

TEST_F(UserFilesTest, TheKitsOwnFileIsOpenedAsAskedAndMadePrivate) {
    const std::string path = m_dir + "own.txt";
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    int fd = OpenUserFile(path, O_WRONLY | O_APPEND, ForeignEntry::Refuse);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "+", 1), 1);
    close(fd);
    EXPECT_EQ(Read(path), "old+");
    EXPECT_EQ(Mode(path), S_IFREG | 0600);
    // Made only: the kit's own file there already is no new one.
    EXPECT_EQ(OpenUserFile(path, O_RDWR | O_CREAT | O_EXCL, ForeignEntry::Remove), -1);
    EXPECT_EQ(errno, EEXIST);
    fd = OpenUserFile(path, O_RDWR | O_CREAT | O_TRUNC, ForeignEntry::Refuse);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(Read(path), "");
    // Without O_CREAT a missing file is not made; a folder is never taken for a file.
    EXPECT_EQ(OpenUserFile(m_dir + "missing", O_RDONLY, ForeignEntry::Remove), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OpenUserFile(m_theirs, O_RDONLY | O_CREAT, ForeignEntry::Remove), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(m_theirs));
}

TEST_F(UserFilesTest, FoldersAreTheKitsOwnAndPrivate) {
    // A link planted where the first folder goes leads nowhere of the kit's.
    fs::create_symlink(m_theirs, m_dir + "pictures");
    std::string why;
    EXPECT_FALSE(MakeUserFolders(m_dir, "pictures/dumps", ForeignEntry::Refuse, &why));
    EXPECT_EQ(why, "it is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(m_dir + "pictures"));
    ASSERT_TRUE(MakeUserFolders(m_dir, "pictures/dumps", ForeignEntry::Remove, &why)) << why;
    EXPECT_EQ(Mode(m_dir + "pictures"), S_IFDIR | 0700);
    EXPECT_EQ(Mode(m_dir + "pictures/dumps"), S_IFDIR | 0700);
    expectTheirsKept();
    // The user's own folder open to others is made private again; a file in a folder's place
    // goes; a name that leads up is refused.
    ASSERT_EQ(chmod((m_dir + "pictures").c_str(), 0777), 0);
    std::ofstream(m_dir + "pictures/file") << "x";
    ASSERT_TRUE(MakeUserFolders(m_dir, "pictures/file/deeper", ForeignEntry::Remove, &why)) << why;
    EXPECT_EQ(Mode(m_dir + "pictures"), S_IFDIR | 0700);
    EXPECT_EQ(Mode(m_dir + "pictures/file/deeper"), S_IFDIR | 0700);
    EXPECT_FALSE(MakeUserFolders(m_dir, "pictures/../up", ForeignEntry::Remove, &why));
    EXPECT_FALSE(fs::exists(m_dir + "up"));
    if (geteuid() == 0) {
        // Another user's folder: an empty one goes, one that holds files stays, refused.
        fs::create_directories(m_dir + "full/inside");
        fs::create_directory(m_dir + "empty");
        for (const char* folder : {"full", "empty"}) {
            ASSERT_EQ(chown((m_dir + folder).c_str(), 65534, 65534), 0);
        }
        EXPECT_TRUE(MakeUserFolders(m_dir, "empty", ForeignEntry::Remove, &why)) << why;
        EXPECT_EQ(Mode(m_dir + "empty"), S_IFDIR | 0700);
        EXPECT_FALSE(MakeUserFolders(m_dir, "full", ForeignEntry::Remove, &why));
        EXPECT_TRUE(fs::exists(m_dir + "full/inside"));
    }
}

// Before another program writes at a name: a foreign entry goes either way, the user's own file
// only when the name is cleared.
TEST_F(UserFilesTest, NamesAreClearedForAnotherProgramsWrite) {
    const std::string own = m_dir + "own.log";
    const std::string link = m_dir + "link.log";
    std::ofstream(own) << "own";
    fs::create_symlink(m_theirs + "/file", link);
    EXPECT_TRUE(RemoveForeignEntry(own));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(RemoveForeignEntry(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(ClearUserEntry(own));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(ClearUserEntry(m_dir + "missing.log"));
    EXPECT_FALSE(ClearUserEntry(m_theirs));
    expectTheirsKept();
}

// What a program the kit ran wrote there is read back whole, but never through what someone else
// left at its name: the other user's file is not read, and the entry stays as it was.
TEST_F(UserFilesTest, OnlyTheKitsOwnFileIsReadBack) {
    const std::string path = m_dir + "out.ll";
    // Over one read's block, with a NUL inside.
    std::string written(200000, 'a');
    written[70000] = '\0';
    std::ofstream(path, std::ios::binary) << written;
    std::string bytes = "stale";
    ASSERT_TRUE(ReadUserFile(path, bytes));
    EXPECT_EQ(bytes, written);
    fs::remove(path);
    std::string why;
    EXPECT_FALSE(ReadUserFile(path, bytes, &why));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(bytes, "");
    for (const Planted& entry : planted()) {
        if (entry.rootOnly && geteuid() != 0) {
            continue;
        }
        SCOPED_TRACE(entry.what);
        entry.plant(path);
        const mode_t before = Mode(path);
        why.clear();
        EXPECT_FALSE(ReadUserFile(path, bytes, &why));
        EXPECT_EQ(errno, entry.error);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(bytes, "");
        EXPECT_EQ(Mode(path), before);
        expectTheirsKept();
        fs::remove(path);
    }
}

} // namespace
