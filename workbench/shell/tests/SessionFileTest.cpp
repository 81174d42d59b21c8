// Session files: written byte for byte as the fixture, read back into the same records, entries
// of files already open skipped with their line, and files that must not be written over or
// cannot be trusted; the autosave file's place and the files offered for restore.
#include "shell/AutoSave.h"
#include "shell/VNSessionHandler.h"

#include "common/Paths.h"
#include "support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

// Failures show the texts themselves.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace Zavik::OpenCL::Tools {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class SessionFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("work.vnses");
        kernelFile = dir.filePath("add.cl");
        WriteAll(kernelFile, "kernel void add() {}\n");

        VNTabSession link;
        link.options.buildOptions = "-cl-opt-disable";
        link.options.minPort = 5100;
        link.options.maxPort = 5200;

        VNTabSession titled;
        titled.tabName = "add.cl";
        titled.fileName = kernelFile;
        titled.code = "kernel void add() { int x; }\n";
        titled.options.instructionSet = 3;
        titled.options.remoteDevice = true;
        titled.options.remotePlatform = "Android";
        titled.options.targetOS = "Android Operating System";
        titled.options.deviceSerial = "emulator-5554";
        titled.analyzerCreated = true;
        titled.facadeVisible = true;
        titled.serverActive = true;
        titled.selectedKernel = "add";
        titled.cache = "add^a#int&";
        titled.varsByKernel = "add!a;buf";
        titled.groupSizes = "64,1,1;8,1,1";
        titled.iterations = "12";

        VNTabSession untitled;
        untitled.tabName = "Untitled3";
        untitled.fileName = "Untitled3";
        untitled.code = "// typed only";
        untitled.untitled = true;
        untitled.groupSizes = "";
        untitled.iterations = "ten";

        tabs = {link, titled, untitled};
    }

    QTemporaryDir dir;
    QString path;
    QString kernelFile;
    QList<VNTabSession> tabs;
};

TEST_F(SessionFileTest, WritesTheFixtureAndReadsItBack) {
    VNSessionHandler handler(nullptr, path);
    ASSERT_TRUE(handler.SaveSession(tabs, "add.cl"));
    // Qt writes the keys of a group in sorted order; the file name of the titled tab is the
    // test's own.
    const QString expected = "[General]\n"
                             "ActiveTab=add.cl\n"
                             "\n"
                             "[VNSession]\n"
                             "VNTabs\\1\\TabOpt1=true\n"
                             "VNTabs\\1\\TabOpt10=\n"
                             "VNTabs\\1\\TabOpt11=\n"
                             "VNTabs\\1\\TabOpt13=5100\n"
                             "VNTabs\\1\\TabOpt14=5200\n"
                             "VNTabs\\1\\TabOpt3=false\n"
                             "VNTabs\\1\\TabOpt4=false\n"
                             "VNTabs\\1\\TabOpt5=true\n"
                             "VNTabs\\1\\TabOpt6=-cl-opt-disable\n"
                             "VNTabs\\1\\TabOpt7=0\n"
                             "VNTabs\\1\\TabOpt8=0\n"
                             "VNTabs\\1\\TabOpt9=Current Operating System\n"
                             "VNTabs\\2\\IsUntitled=false\n"
                             "VNTabs\\2\\TabCode=\"kernel void add() { int x; }\\n\"\n"
                             "VNTabs\\2\\TabFile=%1\n"
                             "VNTabs\\2\\TabName=add.cl\n"
                             "VNTabs\\2\\TabOpt1=true\n"
                             "VNTabs\\2\\TabOpt10=emulator-5554\n"
                             "VNTabs\\2\\TabOpt11=Android\n"
                             "VNTabs\\2\\TabOpt13=5010\n"
                             "VNTabs\\2\\TabOpt14=5999\n"
                             "VNTabs\\2\\TabOpt3=true\n"
                             "VNTabs\\2\\TabOpt4=false\n"
                             "VNTabs\\2\\TabOpt5=true\n"
                             "VNTabs\\2\\TabOpt6=\n"
                             "VNTabs\\2\\TabOpt7=3\n"
                             "VNTabs\\2\\TabOpt8=0\n"
                             "VNTabs\\2\\TabOpt9=Android Operating System\n"
                             "VNTabs\\2\\VNCache=add^a#int&\n"
                             "VNTabs\\2\\VNFacadeVisible=true\n"
                             "VNTabs\\2\\VNGroupSizes=\"64,1,1;8,1,1\"\n"
                             "VNTabs\\2\\VNIterations=12\n"
                             "VNTabs\\2\\VNSelectedKernel=add\n"
                             "VNTabs\\2\\VNServerActive=true\n"
                             "VNTabs\\2\\VNVarsByKernel=\"add!a;buf\"\n"
                             "VNTabs\\3\\IsUntitled=true\n"
                             "VNTabs\\3\\TabCode=// typed only\n"
                             "VNTabs\\3\\TabFile=Untitled3\n"
                             "VNTabs\\3\\TabName=Untitled3\n"
                             "VNTabs\\3\\TabOpt1=true\n"
                             "VNTabs\\3\\TabOpt10=\n"
                             "VNTabs\\3\\TabOpt11=\n"
                             "VNTabs\\3\\TabOpt13=5010\n"
                             "VNTabs\\3\\TabOpt14=5999\n"
                             "VNTabs\\3\\TabOpt3=false\n"
                             "VNTabs\\3\\TabOpt4=false\n"
                             "VNTabs\\3\\TabOpt5=true\n"
                             "VNTabs\\3\\TabOpt6=\n"
                             "VNTabs\\3\\TabOpt7=0\n"
                             "VNTabs\\3\\TabOpt8=0\n"
                             "VNTabs\\3\\TabOpt9=Current Operating System\n"
                             "VNTabs\\3\\VNGroupSizes=\n"
                             "VNTabs\\3\\VNIterations=0\n"
                             "VNTabs\\size=3\n";
    EXPECT_EQ(QString::fromUtf8(ReadAll(path)), expected.arg(kernelFile));

    QList<VNTabSession> loaded;
    QString active, errors;
    VNOptions link;
    handler.LoadSession(loaded, {}, active, errors, link);
    EXPECT_EQ(active, "add.cl");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(link.buildOptions, "-cl-opt-disable");
    EXPECT_EQ(link.minPort, 5100u);
    EXPECT_EQ(link.maxPort, 5200u);
    ASSERT_EQ(loaded.size(), 2);
    const VNTabSession& t = loaded[0];
    EXPECT_EQ(t.tabName, "add.cl");
    EXPECT_EQ(t.fileName, kernelFile);
    EXPECT_EQ(t.code, "kernel void add() { int x; }\n");
    EXPECT_FALSE(t.untitled);
    EXPECT_EQ(t.options.instructionSet, 3);
    EXPECT_TRUE(t.options.remoteDevice);
    EXPECT_EQ(t.options.remotePlatform, "Android");
    EXPECT_EQ(t.options.deviceSerial, "emulator-5554");
    EXPECT_TRUE(t.analyzerCreated);
    EXPECT_TRUE(t.facadeVisible);
    EXPECT_TRUE(t.serverActive);
    EXPECT_EQ(t.selectedKernel, "add");
    EXPECT_EQ(t.cache, "add^a#int&");
    EXPECT_EQ(t.varsByKernel, "add!a;buf");
    EXPECT_EQ(t.groupSizes, "64,1,1;8,1,1");
    EXPECT_EQ(t.iterations, "12");
    const VNTabSession& u = loaded[1];
    EXPECT_EQ(u.tabName, "Untitled3");
    EXPECT_TRUE(u.untitled);
    EXPECT_EQ(u.code, "// typed only");
    // A panel that was never opened stays closed, and a non-number count comes back as 0.
    EXPECT_FALSE(u.analyzerCreated);
    EXPECT_EQ(u.iterations, "0");
}

TEST_F(SessionFileTest, EntriesOfOpenFilesAreSkippedWithTheirLine) {
    VNSessionHandler handler(nullptr, path);
    ASSERT_TRUE(handler.SaveSession(tabs, "add.cl"));
    QList<VNTabSession> loaded;
    QString active, errors;
    VNOptions link;
    // The untitled entry's generated name is no file, so it is never taken as already open.
    handler.LoadSession(loaded, {kernelFile, "Untitled3"}, active, errors, link);
    EXPECT_EQ(errors, "Could not load file 'add.cl' to session since it is already open\n");
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].tabName, "Untitled3");

    EXPECT_FALSE(VNSessionHandler::doesTabExistInTabWidget(kernelFile, {}));
    EXPECT_FALSE(VNSessionHandler::doesTabExistInTabWidget(kernelFile.toUpper(), {kernelFile}));
}

TEST_F(SessionFileTest, RewritingKeepsForeignKeysAndDropsOldTabs) {
    VNSessionHandler handler(nullptr, path);
    ASSERT_TRUE(handler.SaveSession(tabs, "add.cl"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Notes/author", "me");
    }
    ASSERT_TRUE(handler.SaveSession({tabs[0]}, ""));
    QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(settings.value("Notes/author").toString(), "me");
    EXPECT_EQ(settings.value("ActiveTab").toString(), "");
    EXPECT_EQ(settings.value("VNSession/VNTabs/size").toInt(), 1);
    EXPECT_FALSE(settings.contains("VNSession/VNTabs/2/TabName"));
}

TEST_F(SessionFileTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    // A file that does not parse is left as it is.
    const QByteArray broken = "[VNSession\nActiveTab=x\n";
    WriteAll(path, broken);
    VNSessionHandler handler(nullptr, path);
    EXPECT_FALSE(handler.SaveSession(tabs, "add.cl"));
    EXPECT_EQ(ReadAll(path), broken);
    // A place where nothing can be written.
    VNSessionHandler nowhere(nullptr, "/proc/self/no-such.vnses");
    EXPECT_FALSE(nowhere.SaveSession(tabs, "add.cl"));
    // A directory that is a file.
    VNSessionHandler underAFile(nullptr, kernelFile + "/work.vnses");
    EXPECT_FALSE(underAFile.SaveSession(tabs, "add.cl"));

    // No room for the new session: the old one stays whole and nothing is left beside it.
    const QString kept = dir.filePath("kept.vnses");
    VNSessionHandler keeper(nullptr, kept);
    ASSERT_TRUE(keeper.SaveSession({tabs[0], tabs[2]}, "Untitled3"));
    const QByteArray old = ReadAll(kept);
    const QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
    // Room for a few bytes, and room for a copy of the old file but not for the new one.
    for (const rlim_t room : {rlim_t(16), rlim_t(old.size())}) {
        {
            kit_test::FileSizeLimit full(room);
            ASSERT_TRUE(full.active());
            EXPECT_FALSE(keeper.SaveSession(tabs, "add.cl")) << room;
        }
        EXPECT_EQ(ReadAll(kept), old) << room;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), names) << room;
    }
    // With room again the same save succeeds.
    EXPECT_TRUE(keeper.SaveSession(tabs, "add.cl"));
    EXPECT_NE(ReadAll(kept), old);
}

// A missing file is an empty session; a file that holds no session loads no tab and says why, as
// a session cut short does: random bytes, the session itself in UTF-16, text without a session.
// A session group without a usable count holds no tab and is no error.
TEST_F(SessionFileTest, FilesThatAreNoSessionLoadNoTabAndSaySo) {
    ASSERT_TRUE(VNSessionHandler(nullptr, path).SaveSession(tabs, "add.cl"));
    const QByteArray session = ReadAll(path);
    QByteArray random(64 * 1024, '\0');
    std::srand(40);
    for (char& byte : random) {
        byte = static_cast<char>(std::rand() & 0xff);
    }
    const QString wide = QString::fromUtf8(session);
    const QByteArray utf16 =
        QByteArray("\xff\xfe", 2) +
        QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);
    const QString notText = "The session file %1 cannot be read: it is not UTF-8 text (it holds "
                            "NUL bytes or bytes that are not UTF-8), no tab was loaded\n";
    const QString noSession = "The session file %1 holds no session: no tab was loaded\n";
    const struct {
        const char* what;
        QByteArray bytes; // null: no file
        QString error;
    } cases[] = {
        {"missing", QByteArray(), ""},
        {"random bytes", random, notText},
        {"UTF-16", utf16, notText},
        {"not an INI file", QByteArray::fromHex("6a756e6b0a0102ff0a"), notText},
        {"empty", QByteArray(""), noSession},
        {"text without a session", "[Other]\nkey=value\n", noSession},
        {"a negative count", "[VNSession]\nVNTabs\\size=-3\n", ""},
        {"no count at all", "[VNSession]\nVNTabs\\size=abc\n", ""},
    };
    for (const auto& c : cases) {
        const QString file = dir.filePath(QString(c.what) + ".vnses");
        if (!c.bytes.isNull()) {
            WriteAll(file, c.bytes);
        }
        VNSessionHandler handler(nullptr, file);
        QList<VNTabSession> loaded;
        QString active = "old", errors;
        VNOptions link;
        handler.LoadSession(loaded, {}, active, errors, link);
        EXPECT_TRUE(loaded.isEmpty()) << c.what;
        EXPECT_EQ(active, "") << c.what;
        EXPECT_EQ(errors, QString(c.error).arg(file)) << c.what;
        EXPECT_EQ(link.minPort, 0u) << c.what;
        EXPECT_EQ(link.maxPort, 0u) << c.what;
    }
}

TEST_F(SessionFileTest, AForgedCountReadsOnlyTheEntriesPresent) {
    WriteAll(path, "[VNSession]\n"
                   "VNTabs\\2\\TabName=one\n"
                   "VNTabs\\2\\TabFile=one\n"
                   "VNTabs\\2\\IsUntitled=true\n"
                   "VNTabs\\size=2000000000\n");
    VNSessionHandler handler(nullptr, path);
    QList<VNTabSession> loaded;
    QString active, errors;
    VNOptions link;
    handler.LoadSession(loaded, {}, active, errors, link);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].tabName, "one");
}

// A session cut short (its tab count is written after the tabs) or with lines that do not parse
// gives the tabs it still holds and a line that says what was wrong; so does a file that cannot be
// read at all, where a missing one is an empty session.
TEST_F(SessionFileTest, ASessionThatCannotBeReadWholeSaysSo) {
    VNSessionHandler(nullptr, path).SaveSession(tabs, "add.cl");
    const QByteArray whole = ReadAll(path);
    const auto cutBefore = [&](const char* text) { return whole.left(whole.indexOf(text)); };
    const auto cutAfter = [&](const char* text) {
        return whole.left(whole.indexOf(text) + int(strlen(text)));
    };
    const QString cutShort =
        "The session file %1 was cut short: the tabs it still holds were loaded\n";
    const QString damaged = "The session file %1 is damaged: some of its lines cannot be read, "
                            "the tabs it still holds were loaded\n";
    const struct {
        const char* what;
        QByteArray bytes;
        int tabs;
        QString error;
    } cases[] = {
        {"before the count", cutBefore("VNTabs\\size"), 2, cutShort},
        {"inside a value", cutAfter("VNTabs\\3\\TabCode=// typ"), 2, cutShort},
        {"inside a key", cutAfter("VNTabs\\3\\TabFi"), 2, cutShort},
        {"inside the group's name", cutAfter("[VNSess"), 0, damaged},
    };
    for (const auto& c : cases) {
        WriteAll(path, c.bytes);
        QList<VNTabSession> loaded;
        QString active, errors;
        VNOptions link;
        VNSessionHandler(nullptr, path).LoadSession(loaded, {}, active, errors, link);
        EXPECT_EQ(errors, c.error.arg(path)) << c.what;
        EXPECT_EQ(loaded.size(), c.tabs) << c.what;
        EXPECT_EQ(active, "add.cl") << c.what;
    }

    // A directory, and a pipe that no one writes to: reading it would never end.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.vnses"));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.vnses")).constData(), 0600), 0);
    for (const char* name : {"folder.vnses", "pipe.vnses"}) {
        QList<VNTabSession> loaded;
        QString active, errors;
        VNOptions link;
        VNSessionHandler(nullptr, dir.filePath(name)).LoadSession(loaded, {}, active, errors, link);
        EXPECT_EQ(errors, "Could not read the session file " + dir.filePath(name) +
                              " (not a plain file)\n");
        EXPECT_TRUE(loaded.isEmpty());
    }
}

TEST(AutoSaveFiles, TheAutosaveFileLiesInTheCheckedTemporaryDirectory) {
    const QDateTime start(QDate(2026, 12, 5), QTime(9, 7, 3));
    const QString temp = QString::fromStdString(GetTempDir());
    // Named after the window's process, and its number for a later window of the process: two
    // windows started within one second have files of their own.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(AutoSavePath(start), temp + "vnautosave-Sat-Dec-5-09-07-03-2026-" + pid + ".vnses");
    EXPECT_EQ(AutoSavePath(start, 2),
              temp + "vnautosave-Sat-Dec-5-09-07-03-2026-" + pid + "-2.vnses");

    // A blank of the user name stays in the directory, which is the one that was checked; a
    // directory with a "-" in its place could belong to someone else.
    const QByteArray user = qgetenv("USER");
    const QByteArray blankUser = user + " blank";
    ASSERT_EQ(setenv("USER", blankUser.constData(), 1), 0);
    const QString path = AutoSavePath(start);
    const QString blankTemp = QString::fromStdString(GetTempDir());
    ASSERT_EQ(setenv("USER", user.constData(), 1), 0);
    EXPECT_EQ(blankTemp, "/tmp/" + blankUser + "/");
    EXPECT_EQ(path, blankTemp + "vnautosave-Sat-Dec-5-09-07-03-2026-" + pid + ".vnses");
    QDir(blankTemp).removeRecursively();

    // A temporary directory that is not the user's own is not where the autosave goes: it goes
    // to the user's private directory beside it.
    const QByteArray planted = user + "_planted";
    QDir("/tmp/" + planted).removeRecursively();
    QFile::remove("/tmp/" + planted);
    ASSERT_TRUE(QFile::link("/tmp", "/tmp/" + planted));
    ASSERT_EQ(setenv("USER", planted.constData(), 1), 0);
    const QString privatePath = AutoSavePath(start);
    const QString privateDir = QString::fromStdString(GetTempDir());
    ASSERT_EQ(setenv("USER", user.constData(), 1), 0);
    unsetenv("VORNAK_PRIVATE_TEMP");
    QFile::remove("/tmp/" + planted);
    QDir(privateDir).removeRecursively();
    EXPECT_TRUE(privateDir.startsWith("/tmp/" + planted + ".")) << privateDir.toStdString();
    EXPECT_EQ(privatePath, privateDir + "vnautosave-Sat-Dec-5-09-07-03-2026-" + pid + ".vnses");
}

// The autosave names of this build carry the window's process id; an earlier build's end with
// the year.
TEST(AutoSaveFiles, NamesWithTheProcessIdAreTold) {
    EXPECT_TRUE(NamesItsProcess("vnautosave-Sat-Dec-5-09-07-03-2026-4242.vnses"));
    EXPECT_TRUE(NamesItsProcess("vnautosave-Sat-Dec-5-09-07-03-2026-4242-2.vnses"));
    EXPECT_FALSE(NamesItsProcess("vnautosave-Sat-Dec-5-09-07-03-2026.vnses"));
    EXPECT_FALSE(NamesItsProcess("vnautosave-crashed.vnses"));
    EXPECT_FALSE(NamesItsProcess("vnautosave-Sat-Dec-5-09-07-03-2026-x.vnses"));
    EXPECT_FALSE(NamesItsProcess("mine.vnses"));
}

// Makes a file, written `ago` seconds ago.
void WriteAged(const QString& path, const QByteArray& bytes, int ago) {
    WriteAll(path, bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ago),
                                 QFileDevice::FileModificationTime));
}

// A session file that names its one tab (what the offer shows), or, with an empty name, holds
// nothing of the user's.
QByteArray Holding(const QString& tab) {
    return tab.isEmpty() ? QByteArray("[General]\nActiveTab=\n")
                         : "[VNSession]\nVNTabs\\2\\TabName=" + tab.toUtf8() + "\n";
}

std::optional<QStringList> NamedTab(const QString& path) {
    const QString tab =
        QSettings(path, QSettings::IniFormat).value("VNSession/VNTabs/2/TabName").toString();
    return tab.isEmpty() ? std::nullopt : std::optional<QStringList>(QStringList{tab});
}

QStringList Tabs(const QList<RestoreCandidate>& candidates) {
    QStringList tabs;
    for (const RestoreCandidate& candidate : candidates) {
        tabs << candidate.tabNames.join(",");
    }
    return tabs;
}

class AutoSaveOffers : public testing::Test {
protected:
    void SetUp() override {
        temp = QString::fromStdString(GetTempDir());
        QDir(temp).removeRecursively();
        ASSERT_EQ(QString::fromStdString(GetTempDir()), temp);
    }
    void TearDown() override { QDir(temp).removeRecursively(); }
    QStringList files() const {
        return QDir(temp).entryList(QDir::Files | QDir::System, QDir::Name);
    }
    // A lock held as a running window holds it.
    int hold(const QString& lock) const {
        const int fd = open(QFile::encodeName(temp + lock).constData(), O_RDWR | O_CREAT, 0600);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }

    QString temp;
    QList<FailedRestore> failed;
};

// What a start offers: the autosaves with work of the windows that are gone, the most recently
// written first, at most five; what it removes on the way: gone windows' autosaves without work
// and the locks of windows killed before their first autosave. A running window's autosave, its
// lock, and an earlier build's autosave written within the last autosave period stay untouched.
TEST_F(AutoSaveOffers, OnlyGoneWindowsWorkIsOfferedAndOnlyWhatHoldsNothingIsRemoved) {
    for (int i = 0; i < 7; ++i) {
        WriteAged(temp +
                      QString("vnautosave-Sat-Dec-5-09-07-0%1-2026-%2.vnses").arg(i).arg(i + 100),
                  Holding(QString("t%1.cl").arg(i)), 3600 * (8 - i));
    }
    // Newer than all of them, but without work: a window that asked and was killed.
    WriteAged(temp + "vnautosave-Sat-Dec-5-10-00-00-2026-200.vnses", Holding(""), 10);
    WriteAged(temp + "vnautosave-Sat-Dec-5-10-00-00-2026-201.vnses", "", 10);
    // A running window's, and its lock.
    WriteAged(temp + "vnautosave-Sat-Dec-5-10-00-00-2026-300.vnses", Holding("running.cl"), 5);
    const int running = hold("vnautosave-Sat-Dec-5-10-00-00-2026-300.vnses.lock");
    // An earlier build's window, which takes no lock, autosaved a moment ago; another long ago.
    WriteAged(temp + "vnautosave-Sat-Dec-5-10-00-01-2026.vnses", Holding("recent.cl"), 20);
    WriteAged(temp + "vnautosave-Sat-Dec-5-08-00-00-2026.vnses", Holding("older.cl"), 7200 * 5);
    // Locks without an autosave: a running window's before its first autosave, a killed one's.
    const int starting = hold("vnautosave-Sat-Dec-5-10-00-02-2026-400.vnses.lock");
    WriteAll(temp + "vnautosave-Sat-Dec-5-10-00-02-2026-401.vnses.lock", "");
    WriteAll(temp + "mine.vnses", Holding("mine.cl"));

    AutoSaveFiles start;
    start.start();
    const QList<RestoreCandidate> offered = start.takeAbandoned(NamedTab, failed);
    EXPECT_EQ(Tabs(offered), QStringList({"t6.cl", "t5.cl", "t4.cl", "t3.cl", "t2.cl"}));
    EXPECT_EQ(offered[0].path, temp + "vnautosave-Sat-Dec-5-09-07-06-2026-106.vnses");
    EXPECT_EQ(offered[0].written, QFileInfo(offered[0].path).lastModified());
    EXPECT_TRUE(failed.isEmpty());
    const QStringList left = files();
    for (const char* gone : {"vnautosave-Sat-Dec-5-10-00-00-2026-200.vnses",
                             "vnautosave-Sat-Dec-5-10-00-00-2026-201.vnses",
                             "vnautosave-Sat-Dec-5-10-00-02-2026-401.vnses.lock"}) {
        EXPECT_FALSE(left.contains(gone)) << gone;
    }
    for (const char* kept : {"vnautosave-Sat-Dec-5-10-00-00-2026-300.vnses",
                             "vnautosave-Sat-Dec-5-10-00-00-2026-300.vnses.lock",
                             "vnautosave-Sat-Dec-5-10-00-01-2026.vnses",
                             "vnautosave-Sat-Dec-5-10-00-02-2026-400.vnses.lock", "mine.vnses",
                             "vnautosave-Sat-Dec-5-08-00-00-2026.vnses"}) {
        EXPECT_TRUE(left.contains(kept)) << kept;
    }
    // Another start meanwhile gets what this one did not take.
    AutoSaveFiles other;
    other.start();
    EXPECT_EQ(Tabs(other.takeAbandoned(NamedTab, failed)),
              QStringList({"t1.cl", "t0.cl", "older.cl"}));
    close(running);
    close(starting);
}

// What becomes of the offered autosaves: the one restored goes once the window's own autosave
// holds its content, those declined when the window ends normally; those neither chosen nor
// declined are let go at once. A window that does not end normally removes nothing, and a
// restore mark tells that a restore ended the workbench.
TEST_F(AutoSaveOffers, AnOfferedAutosaveGoesOnlyOnceRestoredOrDeclined) {
    for (int i = 0; i < 3; ++i) {
        WriteAged(temp +
                      QString("vnautosave-Sat-Dec-5-09-07-0%1-2026-%2.vnses").arg(i).arg(i + 100),
                  Holding(QString("t%1.cl").arg(i)), 600 * (3 - i));
    }
    const auto path = [&](int i) {
        return temp + QString("vnautosave-Sat-Dec-5-09-07-0%1-2026-%2.vnses").arg(i).arg(i + 100);
    };
    {
        AutoSaveFiles restoring;
        const QString own = restoring.start();
        ASSERT_EQ(restoring.takeAbandoned(NamedTab, failed).size(), 3);
        restoring.answered(path(1));
        // The others are let go: another start offers them.
        {
            AutoSaveFiles other;
            other.start();
            EXPECT_EQ(Tabs(other.takeAbandoned(NamedTab, failed)), QStringList({"t2.cl", "t0.cl"}));
        }
        EXPECT_TRUE(QFileInfo::exists(path(1)));
        WriteAll(own, Holding("t1.cl"));
        restoring.ownWritten();
        EXPECT_FALSE(QFileInfo::exists(path(1)));
        EXPECT_FALSE(QFileInfo::exists(path(1) + ".lock"));
        QFile::remove(own);
        // Killed here: the own autosave's lock is left, free.
    }
    EXPECT_TRUE(QFileInfo::exists(path(0)) && QFileInfo::exists(path(2)));
    {
        AutoSaveFiles declining;
        declining.start();
        EXPECT_EQ(Tabs(declining.takeAbandoned(NamedTab, failed)), QStringList({"t2.cl", "t0.cl"}));
        declining.answered(QString());
        // Not ended normally: the declined ones stay for the next start.
    }
    WriteAll(RestoreMarkPath(path(0)), "");
    AutoSaveFiles declining;
    declining.start();
    EXPECT_EQ(Tabs(declining.takeAbandoned(NamedTab, failed)), QStringList({"t2.cl"}));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].keptAs, path(0) + ".failed");
    EXPECT_FALSE(QFileInfo::exists(RestoreMarkPath(path(0))));
    declining.answered(QString());
    declining.removeAll();
    EXPECT_EQ(files(), QStringList({QFileInfo(path(0)).fileName() + ".failed"}));
}

} // namespace
} // namespace Zavik::OpenCL::Tools
