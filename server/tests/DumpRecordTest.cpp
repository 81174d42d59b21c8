// DumpRecordTest.cpp - the record and folder of a server's output dumps made in a directory where
// something else may already stand at their names, and a planted record that is not read.
#include "common/KitError.h"
#include "server/ServerFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

class DumpRecordTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dump_record_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = std::string(pattern) + "/";
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static bool exists(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    }
    std::string folder() const { return m_directory + "VNDumps" + std::to_string(getpid()); }
    std::string m_directory;
};

} // namespace

// What stands at the folder's name: the server's own folder is taken (and made private), anything
// else refuses the dumps with the reason, leaving neither a record nor a write through it.
TEST_F(DumpRecordTest, TheDumpFolderIsTheServersOwnOrRefused) {
    const struct {
        const char* name;
        std::function<void(const std::string& at, const std::string& elsewhere)> plant;
        const char* refusal; // null: taken
    } cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, nullptr},
        {"own open folder",
         [](const std::string& at, const std::string&) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0); },
         nullptr},
        {"link to a folder",
         [](const std::string& at, const std::string& elsewhere) {
             ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
         },
         "it is a symbolic link"},
        {"plain file",
         [](const std::string& at, const std::string&) { std::ofstream(at) << "x\n"; },
         "it is not a directory"},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        const std::string elsewhere = m_directory + "elsewhere";
        planted.plant(folder(), elsewhere);
        {
            DumpRecord record;
            if (planted.refusal == nullptr) {
                EXPECT_EQ(record.Directory(m_directory), folder() + "/");
                EXPECT_EQ(modeOf(folder()) & 07777, 0700u);
                EXPECT_TRUE(exists(record.Path()));
                EXPECT_TRUE(record.Add(folder() + "/a_4_1.csv"));
                record.Remove();
                EXPECT_FALSE(exists(folder()));
            } else {
                try {
                    record.Directory(m_directory);
                    ADD_FAILURE() << "taken";
                } catch (const KitError& text) {
                    EXPECT_EQ(text.text(), "Failed to make the directory of the output dumps " +
                                               folder() + ": " + planted.refusal);
                }
                EXPECT_TRUE(record.Path().empty());
                EXPECT_FALSE(exists(folder() + ".lst"));
                EXPECT_FALSE(exists(folder() + ".lst.new"));
                EXPECT_EQ(modeOf(elsewhere) & 07777, exists(elsewhere) ? 0755u : 0u);
            }
        }
        unlink(folder().c_str());
        rmdir(folder().c_str());
        rmdir(elsewhere.c_str());
    }
}

// A record of an ended server is read only when it is a file of the user's own: one planted as a
// link to a list elsewhere removes nothing it lists, and the records of the user's own still go.
TEST_F(DumpRecordTest, ARecordPlantedAsALinkIsNotRead) {
    const std::string dump = m_directory + "a_4_1.csv";
    std::ofstream(dump) << "values\n";
    const std::string list = m_directory + "list.txt";
    std::ofstream(list) << dump << "\n";
    const std::string linked = m_directory + "VNDumps1.lst";
    ASSERT_EQ(symlink(list.c_str(), linked.c_str()), 0);

    EXPECT_EQ(RemoveDumpsOfEndedServers(m_directory), 0u);
    EXPECT_TRUE(exists(dump));
    EXPECT_TRUE(exists(list));

    unlink(linked.c_str());
    std::ofstream(m_directory + "VNDumps2.lst") << dump << "\n";
    EXPECT_EQ(RemoveDumpsOfEndedServers(m_directory), 1u);
    EXPECT_FALSE(exists(dump));
    EXPECT_FALSE(exists(m_directory + "VNDumps2.lst"));
}
