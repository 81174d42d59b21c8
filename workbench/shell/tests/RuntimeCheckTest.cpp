// The start-up runtime check, each case in a child process of this test program: the OpenCL
// loader reads its vendors once per process.
#include "common/KitError.h"
#include "shell/VornakApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each case starts this same test program again with a changed environment and a filter that picks
// only the child test. The child runs the runtime check and prints the outcome between brackets,
// and the parent looks for that text in the child's output. This variable tells the two apart:
// without it, as in an ordinary full run, the child test skips itself.
const char kChildMarker[] = "VORNAK_RUNTIME_CHECK_CHILD";

} // namespace

// Runs only as the child: prints what the check said.
TEST(RuntimeCheckChild, Run) {
    if (qEnvironmentVariableIsEmpty(kChildMarker)) {
        GTEST_SKIP() << "runs as a child of RuntimeCheckTest";
    }
    auto* app = static_cast<VornakApplication*>(QCoreApplication::instance());
    std::string said = "OK";
    try {
        app->validateRuntime();
    } catch (const KitError& text) {
        // A failed check becomes text instead of a test failure, so the child still exits with 0
        // when the parent expects an error message.
        said = text.text();
    }
    std::printf("RUNTIME-CHECK[%s]\n", said.c_str());
    std::fflush(stdout);
}

TEST(RuntimeCheckTest, LibraryAndPlatformAreFoundThroughTheEnvironment) {
    const QString kit = qEnvironmentVariable("KIT_BIN_DIR") + "/..";
    // Made absolute because the child runs in another working directory, where a relative
    // KIT_BIN_DIR would point elsewhere.
    const QString vendors = QDir(kit).absoluteFilePath("etc/OpenCL/vendors");
    const QString lib = QDir(kit).absoluteFilePath("lib64");
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Another vendor's platform only.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    ASSERT_TRUE(QFile::copy("/etc/OpenCL/vendors/pocl.icd", other.filePath("pocl.icd")));
    struct Case {
        const char* name;
        QString path;
        QString vendorsDir;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"library missing", empty.path(), vendors,
         "Cannot start Vornak:\nFailed to find 'Zavik(R) Solvra* - CPU Runtime only package'\n"
         "Please check that it is installed correctly"},
        {"platform missing", lib, other.path(),
         "Cannot start Vornak:\nFailed to find OpenCL platform"},
        {"no platform at all", lib, empty.path(),
         "Cannot start Vornak:\nFailed to retrieve platform IDs: -1001 (Unknown Error Code)"},
        {"ok", lib + ":/usr/bin:/bin", vendors, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        env.insert("PATH", c.path);
        env.insert("OCL_ICD_VENDORS", c.vendorsDir);
        // An inherited value could let the loader find libraries outside the case's PATH, and
        // "library missing" might then pass the check.
        env.remove("LD_LIBRARY_PATH");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(empty.path());
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=RuntimeCheckChild.Run"});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const std::string out = child.readAllStandardOutput().toStdString();
        const std::string expected = "RUNTIME-CHECK[" + c.said + "]";
        // Searched for, not compared, since gtest prints its own lines around it; the closing
        // bracket keeps a longer message from matching a shorter expected one.
        EXPECT_NE(out.find(expected), std::string::npos) << out;
    }
}
