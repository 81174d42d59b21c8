// The workbench when the per-user temporary directory /tmp/<USER>/ is not the user's own: another
// user's directory open to all (KIT_PLANT=foreign, run as root, which can make one), or a link
// someone planted (KIT_PLANT=link). The window tells once where the work goes on instead, and a
// build, an analysis and a debug session, with the servers the panels start, all work from the
// private directory; nothing is written where the planted name leads.
#include "WindowTestSupport.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "common/Paths.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "protocol/Frames.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QComboBox>
#include <QDirIterator>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

using namespace Zavik::OpenCL::Tools;
namespace fs = std::filesystem;

namespace {

const char kKernel[] = "__kernel void k(__global int* out, int n) {\n"
                       "    int gid = get_global_id(0);\n"
                       "    out[gid] = gid * n;\n"
                       "}\n"
                       "__kernel void rest() { }\n";

// Every file and folder under `dir`.
QStringList Everything(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found;
}

class PrivateTempWindowTest : public testing::Test {
protected:
    void SetUp() override {
        mPerUser = "/tmp/" + qEnvironmentVariable("USER");
        mTarget = qEnvironmentVariable("KIT_TEST_HOME") + "/planted-target";
        removePrivateDirectories();
        fs::remove_all(mPerUser.toStdString());
        fs::remove_all(mTarget.toStdString());
        ASSERT_TRUE(QDir().mkpath(mTarget));
        const QString plant = qEnvironmentVariable("KIT_PLANT");
        if (plant == "foreign") {
            if (geteuid() != 0) {
                GTEST_SKIP() << "only root can make a directory of another user";
            }
            // A user id no account has.
            uid_t other = 54321;
            while (getpwuid(other) != nullptr) {
                ++other;
            }
            ASSERT_TRUE(QDir().mkdir(mPerUser));
            ASSERT_EQ(chown(mPerUser.toLocal8Bit().constData(), other, other), 0);
            ASSERT_EQ(chmod(mPerUser.toLocal8Bit().constData(), 0777), 0);
            mPlanted = mPerUser;
            mReason = QStringLiteral("it belongs to another user (uid %1)").arg(other);
        } else {
            ASSERT_EQ(plant, "link");
            ASSERT_TRUE(QFile::link(mTarget, mPerUser));
            mPlanted = mTarget;
            mReason = QStringLiteral("it is a symbolic link");
        }
    }
    void TearDown() override {
        fs::remove_all(mPerUser.toStdString());
        fs::remove_all(mTarget.toStdString());
        removePrivateDirectories();
    }

    void removePrivateDirectories() const {
        const QFileInfo perUser(mPerUser);
        for (const QString& name :
             QDir("/tmp").entryList({perUser.fileName() + ".??????"}, QDir::AllEntries)) {
            fs::remove_all(("/tmp/" + name).toStdString());
        }
    }

    QString mPerUser;
    QString mTarget;
    QString mPlanted;
    QString mReason;
};

TEST_F(PrivateTempWindowTest, BuildAnalysisAndDebugWorkFromAPrivateDirectoryToldOnce) {
    workbenchtest::ModalDriver driver;
    auto window = std::make_unique<RYXMainWindow>();
    window->show();
    // Told once, at the start: why, and where the work goes on.
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString notice = driver.boxes()[0].text;
    const QString privateDir = QString::fromStdString(GetTempDir());
    EXPECT_EQ(notice, "The temporary directory " + mPerUser + "/ cannot be used: " + mReason +
                          ". The kit works in the private directory " + privateDir +
                          " in its place.");
    ASSERT_TRUE(privateDir.startsWith(mPerUser + ".")) << privateDir.toStdString();
    EXPECT_EQ(QFileInfo(privateDir).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser);

    RYXTab* tab = window->currentEditorTab();
    ASSERT_NE(tab, nullptr);
    VNOptions options;
    tab->getTabOptions(options);
    options.minPort = workbenchtest::OwnPortRangeStart(2);
    options.maxPort = options.minPort + 399;
    tab->setTabOptions(options);
    windowtest::TypeOver(tab->editor(), kKernel);

    // The build: the compiler runs and its log is shown.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == "&Build File") {
            action->trigger();
        }
    }
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return !window->buildDriver().isRunning(); }));
    const QString log = window->outputs().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();

    // The analysis panel's server builds the kernels and runs an analysis.
    KernelAnalyzerFacade* analyzer = tab->analyzerPanel();
    analyzer->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isBusy(); }));
    ASSERT_TRUE(analyzer->isServerActive());
    EXPECT_GE(analyzer->view().kernelComboBox()->findText("rest"), 1);
    // The workbench keeps its server's output where the server keeps its own files.
    EXPECT_TRUE(QFileInfo::exists(
        privateDir +
        QStringLiteral("VNLog%1.txt").arg(analyzer->connection().client().server().port())));
    // A connection whose peer has gone is refused and logged by the server, in its error log
    // where the workbench reads it back.
    {
        const int peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port =
            htons(static_cast<uint16_t>(analyzer->connection().client().server().port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(peer);
    }
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !QDir(privateDir).entryList({"VNError*"}, QDir::Files).isEmpty(); }));
    analyzer->setSelectedKernel("rest");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isBusy(); }));
    analyzer->setGroupSizesFromString("64;0;0;Auto;0;0");
    analyzer->setIterationsText("2");
    analyzer->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isAnalysisRunning(); }));
    EXPECT_FALSE(analyzer->results().empty());

    // The debugger panel's server builds them too, and runs a debug session (its session files
    // and its compiler's are the server's temporary files).
    DebuggerFacade* debugger = tab->debuggerPanel();
    debugger->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !debugger->exchangeUnderWay(); }));
    Dispatcher& server = debugger->dispatcher();
    ASSERT_TRUE(server.client().server().serverActive());
    // Each call's end comes through the test's own loop.
    const auto call = [&server](FunctionByIndex code, std::vector<std::vector<char>> arguments,
                                ServerClient::ResultCheck check) {
        bool over = false;
        std::string failure;
        server.callLater(code, std::move(arguments), check, [&](const std::string& why) {
            failure = why;
            over = true;
        });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
        EXPECT_EQ(failure, "");
    };
    call(FUNC_SetAnalyzedKernel, {TextPayload("k")}, ServerClient::ResultCheck::Refusal);
    call(FUNC_SetAnalysisDevice, {U64Payload(2)}, ServerClient::ResultCheck::Refusal);
    server.client().ping().whileHeld(
        [&] { call(FUNC_StartDebugSession, {}, ServerClient::ResultCheck::Refusal); });
    call(FUNC_GetLineNums, {}, ServerClient::ResultCheck::None);
    EXPECT_EQ(server.client().resultText(), "1;0;1;1;1;") << server.client().resultText();
    call(FUNC_EndDebugSession, {}, ServerClient::ResultCheck::Refusal);

    // Nothing more was told, and nothing at all was put where the planted name leads, also once
    // the window and its servers are gone.
    window.reset();
    EXPECT_EQ(driver.boxes().size(), 1u) << driver.boxes().back().text.toStdString();
    EXPECT_EQ(Everything(mPlanted), QStringList());
}

} // namespace
