// main.cpp - the workbench program Vornak64.
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/UsageReport.h"
#include "serverclient/ServerCommands.h"
#include "shell/RYXMainWindow.h"
#include "shell/VornakApplication.h"
#include "shell/WorkFolder.h"
#include "support/UserText.h"

#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace Zavik::OpenCL::Tools;
    // Before anything makes a temporary file: every one of the run goes to its own folder.
    const WorkFolder workFolder;
    // The launch report names the devices; without the platform there are none to name, and the
    // runtime check below says what is missing.
    std::string devices;
    try {
        devices = GetDevicesOnPlatformAsString();
    } catch (...) {
        devices.clear();
    }
    SendPhoneHomeMessage("vn_launched", devices);
    if (!SetToolsLDPath()) {
        return 1;
    }

    VornakApplication app(argc, argv);
    // The logs of servers that a killed workbench, or a killed server, left.
    RemoveLogsOfEndedServers();
    QString fatal;
    int result = EXIT_FAILURE;
    try {
        QPixmap picture(QStringLiteral(":/images/splash.bmp"));
        QSplashScreen splash(picture);
        splash.show();
        QThread::sleep(3);
        // The runtime is checked before the window is built: the window's own device query
        // would otherwise fail first, with a text that does not say what is missing.
        app.validateRuntime();
        RYXMainWindow window;
        window.show();
        splash.finish(&window);
        result = VornakApplication::exec();
    } catch (const KitError& text) {
        fatal = UserText(text.text());
    } catch (...) {
        fatal = QStringLiteral("Unknown error happened, aborting...");
    }
    if (!fatal.isNull()) {
        QMessageBox::critical(nullptr, QStringLiteral("Fatal error"), fatal, QMessageBox::Ok);
        // The program did not run: whoever started it must be able to tell.
        return EXIT_FAILURE;
    }
    return result;
}
