// The kit's path searches in a temporary kit tree, the library path set at start, the CPU
// runtime generation and the per-user temporary directory.
//
// The start directory is fixed by the first search of a process, so every search runs in a child
// process (RunInChild) and this process never searches.
#include "common/Paths.h"
#include "common/KitError.h"
#include "support/ChildProcess.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;
using kit_test::RunInChild;

namespace {

// A fresh directory whose path holds no "64", so that Get32RYXFor64's text replacement only
// touches the parts a case puts there.
std::string MakeRoot() {
    for (;;) {
        std::string pattern = (fs::temp_directory_path() / "kitpaths.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return std::string();
        }
        if (pattern.find("64") == std::string::npos) {
            return fs::canonical(pattern).string();
        }
        fs::remove(pattern);
    }
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

enum class Search { Program, Library, Ryx32, Spir32, Spir64 };

// One search in a kit tree made for it. In `files`, "@" is the tree's root; an entry is a
// regular file, "dir:<path>" a directory, "link:<path>=<target>" a symbolic link.
struct SearchCase {
    const char* what;
    Search search;
    const char* name;
    std::vector<const char*> files;
    const char* self;   // self path
    const char* path;   // PATH, nullptr: unset
    const char* ldPath; // LD_LIBRARY_PATH, nullptr: unset
    const char* kitRoot;
    const char* laterCwd; // working directory after the start directory was fixed
    const char* expected;
};

class PathSearchTest : public ::testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override {
        m_root = MakeRoot();
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root + "/start");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string At(const char* text) const {
        std::string s = text;
        Replace(s, "@", m_root);
        return s;
    }

    void MakeFile(const std::string& entry) {
        if (entry.rfind("dir:", 0) == 0) {
            fs::create_directories(At(entry.c_str() + 4));
        } else if (entry.rfind("link:", 0) == 0) {
            const std::string spec = At(entry.c_str() + 5);
            const std::string link = spec.substr(0, spec.find('='));
            fs::create_directories(fs::path(link).parent_path());
            fs::create_symlink(spec.substr(spec.find('=') + 1), link);
        } else {
            const std::string file = At(entry.c_str());
            fs::create_directories(fs::path(file).parent_path());
            std::ofstream(file) << "x";
        }
    }

    std::string m_root;
};

void SetOrUnset(const char* variable, const std::string& value, bool set) {
    if (set) {
        setenv(variable, value.c_str(), 1);
    } else {
        unsetenv(variable);
    }
}

TEST_P(PathSearchTest, FindsTheFirstCandidateInOrder) {
    const SearchCase& c = GetParam();
    for (const char* file : c.files) {
        MakeFile(file);
    }
    const std::string start = m_root + "/start";
    const auto result = RunInChild([&] {
        if (chdir(start.c_str()) != 0) {
            return std::string("chdir failed");
        }
        SetOrUnset("PATH", At(c.path ? c.path : ""), c.path != nullptr);
        SetOrUnset("LD_LIBRARY_PATH", At(c.ldPath ? c.ldPath : ""), c.ldPath != nullptr);
        SetOrUnset("ZAVIKQRLKITROOT", At(c.kitRoot ? c.kitRoot : ""), c.kitRoot != nullptr);
        if (c.laterCwd) {
            GetProgramFullPath("no-such-program", "", false); // fixes the start directory
            if (chdir(At(c.laterCwd).c_str()) != 0) {
                return std::string("chdir failed");
            }
        }
        const std::string self = At(c.self);
        switch (c.search) {
        case Search::Program:
            return GetProgramFullPath(c.name, self, true);
        case Search::Library:
            return GetLibraryFullPath(c.name, self);
        case Search::Ryx32:
            return Get32RYXFor64(c.name, self);
        case Search::Spir32:
            return GetClangSpirHeaderPath(self, false);
        case Search::Spir64:
            return GetClangSpirHeaderPath(self, true);
        }
        return std::string();
    });
    ASSERT_TRUE(result.exitedNormally);
    EXPECT_EQ(result.output, At(c.expected)) << c.what;
}

const char* const kEverywhere[] = {"@/start/tool", "@/self/bin/tool", "@/kitroot/tool",
                                   "@/path1/tool"};

const SearchCase kSearchCases[] = {
    // what, search, name, files, self, PATH, LD_LIBRARY_PATH, kit root, later cwd, expected
    {"start directory first",
     Search::Program,
     "tool",
     {kEverywhere[0], kEverywhere[1], kEverywhere[2], kEverywhere[3]},
     "@/self/bin/Vornak64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     "@/start/tool"},
    {"then the caller's directory",
     Search::Program,
     "tool",
     {kEverywhere[1], kEverywhere[2], kEverywhere[3]},
     "@/self/bin/Vornak64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     "@/self/bin/tool"},
    {"then the kit root",
     Search::Program,
     "tool",
     {kEverywhere[2], kEverywhere[3]},
     "@/self/bin/Vornak64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     "@/kitroot/tool"},
    {"then PATH",
     Search::Program,
     "tool",
     {kEverywhere[3]},
     "@/self/bin/Vornak64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     "@/path1/tool"},
    {"nowhere",
     Search::Program,
     "tool",
     {"@/elsewhere/tool"},
     "@/self/bin/Vornak64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     ""},
    {"the start directory stays that of the first search",
     Search::Program,
     "tool",
     {"@/start/tool", "@/later/tool"},
     "",
     nullptr,
     nullptr,
     nullptr,
     "@/later",
     "@/start/tool"},
    {"a relative self path is taken against the working directory",
     Search::Program,
     "tool",
     {"@/later/bin/tool"},
     "bin/Vornak64",
     nullptr,
     nullptr,
     nullptr,
     "@/later",
     "@/later/bin/tool"},
    {"a linked self path leads to the link's target",
     Search::Program,
     "tool",
     {"@/real/bin/Vornak64", "@/real/bin/tool", "link:@/self/bin/Vornak64=@/real/bin/Vornak64"},
     "@/self/bin/Vornak64",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     "@/real/bin/tool"},
    {"two colons separate once",
     Search::Program,
     "tool",
     {"@/path2/tool"},
     "",
     "@/path1::@/path2",
     nullptr,
     nullptr,
     nullptr,
     "@/path2/tool"},
    {"a leading colon searches the working directory first",
     Search::Program,
     "tool",
     {"@/later/tool", "@/path1/tool"},
     "",
     ":@/path1",
     nullptr,
     nullptr,
     "@/later",
     "tool"},
    {"a PATH entry holding a ryx64 link is searched at the link's target",
     Search::Program,
     "tool",
     {"@/real/bin/ryx64", "@/real/bin/tool", "@/path1/tool", "link:@/path1/ryx64=@/real/bin/ryx64"},
     "",
     "@/path1",
     nullptr,
     nullptr,
     nullptr,
     "@/real/bin/tool"},
    {"the kit root takes no link rule",
     Search::Program,
     "tool",
     {"@/real/bin/ryx64", "@/real/bin/tool", "link:@/kitroot/ryx64=@/real/bin/ryx64"},
     "",
     nullptr,
     nullptr,
     "@/kitroot",
     nullptr,
     ""},
    {"a directory bearing the name counts",
     Search::Program,
     "tool",
     {"dir:@/path1/tool"},
     "",
     "@/path1",
     nullptr,
     nullptr,
     nullptr,
     "@/path1/tool"},
    {"a link that leads nowhere does not count",
     Search::Program,
     "tool",
     {"link:@/path1/tool=@/missing", "@/path2/tool"},
     "",
     "@/path1:@/path2",
     nullptr,
     nullptr,
     nullptr,
     "@/path2/tool"},

    {"library: start directory before the caller's",
     Search::Library,
     "zavikocl",
     {"@/start/libzavikocl.so", "@/self/bin/libzavikocl.so"},
     "@/self/bin/Vornak64",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     "@/start/libzavikocl.so"},
    {"library: LD_LIBRARY_PATH before PATH",
     Search::Library,
     "zavikocl",
     {"@/path1/libzavikocl.so", "@/lib/libzavikocl.so"},
     "",
     "@/path1",
     "@/lib",
     nullptr,
     nullptr,
     "@/lib/libzavikocl.so"},
    {"library: LD_LIBRARY_PATH entries take the link rule",
     Search::Library,
     "zavikocl",
     {"@/real/bin/ryx64", "@/real/bin/libzavikocl.so", "@/lib/libzavikocl.so",
      "link:@/lib/ryx64=@/real/bin/ryx64"},
     "",
     nullptr,
     "@/lib",
     nullptr,
     nullptr,
     "@/real/bin/libzavikocl.so"},
    {"library: PATH entries do not",
     Search::Library,
     "zavikocl",
     {"@/real/bin/ryx64", "@/real/bin/libzavikocl.so", "@/path1/libzavikocl.so",
      "link:@/path1/ryx64=@/real/bin/ryx64"},
     "",
     "@/path1",
     nullptr,
     nullptr,
     nullptr,
     "@/path1/libzavikocl.so"},
    {"library: the kit root is not consulted",
     Search::Library,
     "zavikocl",
     {"@/kitroot/libzavikocl.so"},
     "",
     nullptr,
     nullptr,
     "@/kitroot",
     nullptr,
     ""},

    {"32-bit sibling beside the 32-bit caller",
     Search::Ryx32,
     "ryx64",
     {"@/bin/x64/ryx64", "@/bin/x86/ryx32"},
     "@/bin/x64/Vornak64",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     "@/bin/x86/ryx32"},
    {"32-bit sibling on the kit root",
     Search::Ryx32,
     "ryx64",
     {"@/kitroot/ryx32"},
     "@/bin/x64/Vornak64",
     nullptr,
     nullptr,
     "@/kitroot",
     nullptr,
     "@/kitroot/ryx32"},

    {"SPIR header in the start directory",
     Search::Spir64,
     "",
     {"@/start/opencl_spir64.pch", "@/self/bin/opencl_spir64.pch"},
     "@/self/bin/Vornak64",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     "@/start/opencl_spir64.pch"},
    {"SPIR header beside the caller",
     Search::Spir32,
     "",
     {"@/self/bin/opencl_spir32.pch", "@/self/bin/opencl_spir64.pch"},
     "@/self/bin/ryx64",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     "@/self/bin/opencl_spir32.pch"},
    {"SPIR header relative to the working directory for an empty self path",
     Search::Spir32,
     "",
     {"@/later/opencl_spir32.pch"},
     "",
     nullptr,
     nullptr,
     nullptr,
     "@/later",
     "opencl_spir32.pch"},
    {"SPIR header is not looked for on PATH or the kit root",
     Search::Spir64,
     "",
     {"@/path1/opencl_spir64.pch", "@/kitroot/opencl_spir64.pch"},
     "@/self/bin/ryx64",
     "@/path1",
     nullptr,
     "@/kitroot",
     nullptr,
     ""},
};

INSTANTIATE_TEST_SUITE_P(KitTree, PathSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& p) {
                             return "case" + std::to_string(p.index);
                         });

TEST(PathSearchErrors, UnreadableDirectoryOnTheWayRaisesTheFileSystemError) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may search any directory";
    }
    const std::string root = MakeRoot();
    fs::create_directories(root + "/closed/inner");
    chmod((root + "/closed").c_str(), 0);
    const auto result = RunInChild([&] {
        setenv("PATH", (root + "/closed/inner").c_str(), 1);
        return GetProgramFullPath("tool", "", false);
    });
    chmod((root + "/closed").c_str(), 0700);
    fs::remove_all(root);
    EXPECT_EQ(result.output.rfind("exception: ", 0), 0u) << result.output;
}

TEST(PathSearchErrors, LinkLoopRaisesTheFileSystemError) {
    const std::string root = MakeRoot();
    fs::create_directories(root + "/path1");
    fs::create_symlink(root + "/path1/loop", root + "/path1/tool");
    fs::create_symlink(root + "/path1/tool", root + "/path1/loop");
    const auto result = RunInChild([&] {
        setenv("PATH", (root + "/path1").c_str(), 1);
        return GetProgramFullPath("tool", "", false);
    });
    fs::remove_all(root);
    EXPECT_EQ(result.output.rfind("exception: ", 0), 0u) << result.output;
}

std::string ExeDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

TEST(SetToolsLDPath, PutsTheKitLibraryDirectoryFirst) {
    const std::string libDir = ExeDirectory() + "/../lib64";
    const struct {
        const char* old; // nullptr: unset
        std::string expected;
    } cases[] = {
        {nullptr, libDir},
        {"", libDir}, // no empty entry: it would make the loader search the working directory
        {"/opt/a:/opt/b", libDir + ":/opt/a:/opt/b"},
    };
    for (const auto& c : cases) {
        const auto result = RunInChild([&] {
            SetOrUnset("LD_LIBRARY_PATH", c.old ? c.old : "", c.old != nullptr);
            if (!SetToolsLDPath()) {
                return std::string("<false>");
            }
            const char* value = std::getenv("LD_LIBRARY_PATH");
            return std::string(value ? value : "<unset>");
        });
        EXPECT_EQ(result.output, c.expected) << (c.old ? c.old : "(unset)");
    }
}

TEST(CpuRuntimeGeneration, OldGenerationIsBelow3Or3Point0) {
    const struct {
        const char* version;
        bool old;
    } cases[] = {{"3.0.1", true},      {"3.1.0", false}, {"2.9", true},
                 {"5.3.1.246", false}, {"3..0", true},   {".2.5", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::IsCPUVersion2013Text(c.version), c.old) << c.version;
    }
    for (const char* bad : {"4", "", "a.1", "3.70000", "3.-1", "-1.0"}) {
        EXPECT_THROW(detail::IsCPUVersion2013Text(bad), boost::bad_lexical_cast) << bad;
    }
    // No runtime version is known here: the default version is of the new generation.
    EXPECT_FALSE(isCPUVersion2013());
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* user = std::getenv("USER");
        m_hadUser = user != nullptr;
        m_user = user ? user : "";
        m_name = "kittest_tempdir_" + std::to_string(getpid());
        m_dir = "/tmp/" + m_name;
        fs::remove_all(m_dir);
    }
    void TearDown() override {
        SetOrUnset("USER", m_user, m_hadUser);
        fs::remove_all(m_dir);
        fs::remove_all(m_dir + "_target");
        RemovePrivateDirectories();
    }

    // The private directories made in place of the test's per-user directory.
    void RemovePrivateDirectories() {
        for (const auto& entry : fs::directory_iterator("/tmp")) {
            const std::string name = entry.path().filename().string();
            if (name.size() == m_name.size() + 7 && name.rfind(m_name + ".", 0) == 0) {
                fs::remove_all(entry.path());
            }
        }
    }

    std::string ThrownText() {
        try {
            return "returned " + GetTempDir();
        } catch (const KitError& text) {
            return text.text();
        }
    }

    bool m_hadUser = false;
    std::string m_user, m_name, m_dir;
};

// Without a USER that names one directory under /tmp, the directory is the process's user's: never
// /tmp itself, where anyone may have planted a file of the name a program writes.
TEST_F(TempDirTest, WithoutAUsableUserItIsTheProcessUsersOwn) {
    const passwd* entry = getpwuid(geteuid());
    const std::string own =
        "/tmp/" + (entry != nullptr ? std::string(entry->pw_name) : std::to_string(geteuid())) +
        "/";
    // The process user's own directory goes again after the test when the test made it.
    const bool ownExisted = fs::exists(own);
    const auto removeOwn = [&own, ownExisted] {
        if (!ownExisted) {
            std::error_code ignored;
            fs::remove(own, ignored);
        }
    };
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{removeOwn};
    for (const char* user :
         {static_cast<const char*>(nullptr), "", ".", "..", "no/such/place", "../etc", "/"}) {
        const std::string shown = user == nullptr ? "(unset)" : user;
        if (user == nullptr) {
            unsetenv("USER");
        } else {
            setenv("USER", user, 1);
        }
        EXPECT_EQ(ThrownText(), "returned " + own) << shown;
        struct stat info {};
        ASSERT_EQ(lstat(own.c_str(), &info), 0) << shown;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << shown;
        EXPECT_EQ(info.st_uid, geteuid()) << shown;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << shown;
    }
}

TEST_F(TempDirTest, PerUserDirectoryIsCreatedPrivate) {
    setenv("USER", m_name.c_str(), 1);
    EXPECT_EQ(GetTempDir(), m_dir + "/");
    struct stat info {};
    ASSERT_EQ(lstat(m_dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(GetTempDir(), m_dir + "/"); // an existing own directory is used as it is

    // One that others may enter or write is made private again before it is handed out.
    for (const mode_t open : {mode_t(0777), mode_t(01777), mode_t(0755), mode_t(0500)}) {
        ASSERT_EQ(chmod(m_dir.c_str(), open), 0);
        EXPECT_EQ(GetTempDir(), m_dir + "/");
        ASSERT_EQ(lstat(m_dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << std::oct << open;
    }
}

// A user id no account has: "another user" for the directories planted below.
uid_t UnusedUid() {
    uid_t uid = 54321;
    while (getpwuid(uid) != nullptr) {
        ++uid;
    }
    return uid;
}

std::string Listing(const std::string& dir) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names += entry.path().filename().string() + " ";
    }
    return names;
}

// What a process that wants the temporary directory twice gets, the notice it keeps, the variable
// it hands down and what it printed on standard error, one a line.
std::string TwoLookUps(const std::string& stderrFile) {
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    const std::string first = GetTempDir();
    const std::string second = GetTempDir();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const char* handed = std::getenv("VORNAK_PRIVATE_TEMP");
    std::ifstream printed(stderrFile);
    return first + "\n" + second + "\n" + TempDirNotice() + "\n" + (handed ? handed : "<unset>") +
           "\n" + std::string(std::istreambuf_iterator<char>(printed), {});
}

// A per-user directory that is not the user's own (a link, a file, another user's directory
// open to all) is never written to nor a stop: the work goes on in a private directory of the
// user's own beside it, told once, handed down to the programs started, and found again by a
// process started apart.
TEST_F(TempDirTest, LinkOrForeignDirectoryOrFileGivesWayToAPrivateDirectory) {
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    std::vector<Case> cases{
        {"link", [this] { fs::create_directory_symlink(m_dir + "_target", m_dir); },
         "it is a symbolic link"},
        {"file", [this] { std::ofstream(m_dir) << "x"; }, "it is not a directory"},
    };
    const uid_t other = UnusedUid();
    const std::string foreign = "it belongs to another user (uid " + std::to_string(other) + ")";
    if (geteuid() == 0) {
        cases.push_back({"another user's",
                         [this, other] {
                             fs::create_directory(m_dir);
                             ASSERT_EQ(chown(m_dir.c_str(), other, other), 0);
                             ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
                         },
                         foreign.c_str()});
    }
    const std::string printed = m_dir + "_stderr";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir);
        RemovePrivateDirectories();
        fs::create_directories(m_dir + "_target");
        c.plant();
        const auto run = [&](bool handedDown, const std::string& handed) {
            return RunInChild([&] {
                setenv("USER", m_name.c_str(), 1);
                if (handedDown) {
                    setenv("VORNAK_PRIVATE_TEMP", handed.c_str(), 1);
                } else {
                    unsetenv("VORNAK_PRIVATE_TEMP");
                }
                return TwoLookUps(printed);
            });
        };

        const auto first = run(false, "");
        ASSERT_TRUE(first.exitedNormally) << first.output;
        std::vector<std::string> lines;
        std::istringstream in(first.output);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 5u) << first.output;
        const std::string privateDir = lines[0];
        ASSERT_EQ(privateDir.size(), m_dir.size() + 8) << privateDir;
        EXPECT_EQ(privateDir.substr(0, m_dir.size() + 1), m_dir + ".");
        EXPECT_EQ(privateDir.back(), '/');
        EXPECT_EQ(lines[1], privateDir);
        const std::string notice =
            "The temporary directory " + m_dir + "/ cannot be used: " + c.reason +
            ". The kit works in the private directory " + privateDir + " in its place.";
        EXPECT_EQ(lines[2], notice);
        EXPECT_EQ(lines[3] + "/", privateDir);
        EXPECT_EQ(lines[4], notice) << "told once";
        struct stat info {};
        ASSERT_EQ(lstat(privateDir.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        // A program started with the directory handed down uses it and tells nothing more.
        const auto child = run(true, lines[3]);
        EXPECT_EQ(child.output, privateDir + "\n" + privateDir + "\n\n" + lines[3] + "\n");
        // One started apart (a server by hand) finds the same directory, and tells it.
        const auto apart = run(false, "");
        EXPECT_EQ(apart.output, first.output);
        // A handed-down name that is no private directory of the user's is not taken.
        const auto stray = run(true, m_dir + "_target");
        EXPECT_EQ(stray.output, first.output);

        // Nothing was put where the planted name leads.
        EXPECT_EQ(Listing(m_dir + "_target"), "");
        if (fs::is_directory(fs::symlink_status(m_dir))) {
            EXPECT_EQ(Listing(m_dir), "");
        }
    }

    // A directory of the private form that is not the user's own private one is never taken.
    fs::remove_all(m_dir);
    std::ofstream(m_dir) << "x";
    RemovePrivateDirectories();
    const std::string open = m_dir + ".AAAAAA";
    fs::create_directory(open);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const auto result = RunInChild([&] {
        setenv("USER", m_name.c_str(), 1);
        unsetenv("VORNAK_PRIVATE_TEMP");
        return GetTempDir();
    });
    EXPECT_NE(result.output, open + "/");
    EXPECT_EQ(result.output.substr(0, m_dir.size() + 1), m_dir + ".");
    fs::remove(printed);
}

// Files of the kit's programs are written without following a link at their name: a link
// someone left there fails the write instead of leading it to the link's target; nor does a FIFO
// hold the writer until a reader comes.
TEST_F(TempDirTest, FilesAreWrittenOnlyAsPlainFilesAtTheirName) {
    fs::create_directories(m_dir);
    const std::string file = m_dir + "/log.txt";
    ASSERT_TRUE(WriteFileText(file, "one\n", false));
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteFileText(file, "two\n", true));
    std::ifstream appended(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(appended), {}), "one\ntwo\n");
    ASSERT_TRUE(WriteFileText(file, "three\n", false));
    std::ifstream truncated(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(truncated), {}), "three\n");

    const std::string target = m_dir + "/target";
    std::ofstream(target) << "kept";
    const std::string link = m_dir + "/planted";
    fs::create_symlink(target, link);
    const std::string pipe = m_dir + "/fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& refused : {link, pipe, m_dir}) {
        for (const bool append : {false, true}) {
            EXPECT_FALSE(WriteFileText(refused, "x", append)) << refused;
            EXPECT_EQ(OpenFileForWriting(refused, append), -1) << refused;
        }
    }
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

} // namespace
