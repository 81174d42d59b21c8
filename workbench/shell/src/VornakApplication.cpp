// VornakApplication.cpp - error backstop and runtime check of the workbench.
#include "shell/VornakApplication.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "support/ScrollAreaAccessible.h"
#include "support/UserText.h"
#include "support/VornakErrorBox.h"

#include <string>

// Turns exceptions that reach the event loop or guarded work into an error box, so that the
// program goes on after a failed operation. notify and runGuarded both catch whatever escapes and
// call reportCurrentException, which throws it again to learn its type. validateRuntime works the
// other way round: it shows nothing and throws a KitError when the runtime library, the platform
// or a fitting device is lacking, so its caller must handle that.
VornakApplication::VornakApplication(int& argc, char** argv) : QApplication(argc, argv) {
    Zavik::OpenCL::Tools::InstallScrollAreaAccessible();
}

VornakApplication::~VornakApplication() = default;

void VornakApplication::reportCurrentException() {
    using Zavik::OpenCL::Tools::ShowVornakError;
    // One wait cursor that the abandoned operation left is taken off.
    QApplication::restoreOverrideCursor();
    try {
        // This needs an exception being handled: called outside a catch block, it would end the
        // program through std::terminate.
        throw;
    } catch (const KitError& text) {
        ShowVornakError(Zavik::OpenCL::Tools::UserText(text.text()));
    } catch (...) {
        ShowVornakError(QStringLiteral("Unknown error happened, aborting last operation"));
    }
}

void VornakApplication::runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        reportCurrentException();
    }
}

bool VornakApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
        // The receiver was cut short, so the event is reported as not handled.
        return false;
    }
}

void VornakApplication::validateRuntime() {
    using namespace Zavik::OpenCL::Tools;
    try {
        const std::string self = UserBytes(QCoreApplication::applicationFilePath());
        if (GetLibraryFullPath("zavikocl", self).empty()) {
            throw KitError("Failed to find 'Zavik(R) Solvra* - CPU Runtime only package'\n"
                           "Please check that it is installed correctly");
        }
        cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
        if (platform == nullptr) {
            throw KitError("Failed to find OpenCL platform");
        }
        if (!VerifyAtLeastOneDeviceMeetsInfo(platform)) {
            throw KitError(std::string("At least one device in your system must support ") +
                           "OpenCL C 1.2");
        }
    } catch (const KitError& text) {
        throw KitError("Cannot start Vornak:\n" + text.text());
    }
}
