// MainWindowTitle.cpp - the text of the workbench window's title bar.
#include "shell/MainWindowTitle.h"

namespace Zavik::OpenCL::Tools {

namespace {

// The closing part of a CPU build's title that names its instruction set.
QString InstructionSetSuffix(int instructionSet) {
    // Each result ends with the parenthesis that the caller's place text opened, so a new case
    // must close it too.
    switch (instructionSet) {
    case ARCH_SSSE3:
        return QStringLiteral(" - SSSE3)");
    case ARCH_SSE42:
        return QStringLiteral(" - SSE4.2)");
    case ARCH_AVX:
        return QStringLiteral(" - AVX)");
    case ARCH_AVX2:
        return QStringLiteral(" - AVX2)");
    default:
        // The default instruction set names none; the place still closes.
        return QStringLiteral(")");
    }
}

} // namespace

QString MainWindowTitle() {
    return QStringLiteral("Vornak for OpenCL API");
}

QString MainWindowTitle(const VNOptions& options, const QString& tabName) {
    QString title = MainWindowTitle();
    // Leaves its parenthesis open; each device case below has to close it.
    const QString place =
        options.remoteDevice
            ? QStringLiteral(" (Remote[") + QString::fromStdString(options.deviceSerial) + "]"
            : QStringLiteral(" (Local");
    // A local CPU build for the current architecture with tab a.cl gives "Vornak for OpenCL API
    // (Local - Zavik CPU - 64 bit) - a.cl". An unlisted device adds no place at all, just the tab
    // name.
    switch (options.device) {
    case DEVICE_CPU:
        title += place + " - " + "Zavik CPU" + " - " + "64 bit";
        if (options.useCurrentArchitecture) {
            title += ")";
        } else {
            if (options.targetOS == kAndroidOperatingSystem) {
                title.replace(QStringLiteral("64 bit"), QStringLiteral("Android(32 bit)"));
            }
            title += InstructionSetSuffix(options.instructionSet);
        }
        break;
    case DEVICE_GRAPHICS:
        title += place + " - " + "Zavik(R) Graphics" + " - " + "64 bit" + ")";
        break;
    case DEVICE_COPROCESSOR:
        title += place + " - " + "Zavik(R) Quorix Tal(TM) Coprocessor" + " - " + "64 bit" + ")";
        break;
    default:
        break;
    }
    // Runs before the tab name is appended, so a name containing "64 bit" stays as it is. For a
    // CPU build already changed to Android above, no such text is left from the device part and it
    // is not replaced twice.
    if (options.remoteDevice) {
        title.replace(QStringLiteral("64 bit"), QStringLiteral("Android(32 bit)"));
    }
    return title + " - " + tabName;
}

} // namespace Zavik::OpenCL::Tools
