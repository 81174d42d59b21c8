/*
 * Moves a VNOptions record into and out of QSettings, and reads a port range for new tabs from the
 * environment. Saving and loading use the same key strings, so a key changed on one side has to
 * change on the other. Text fields pass through UserText on the way out and UserBytes on the way
 * back, while flags and numbers are stored as they are.
 */
#include "options/VNOptions.h"

#include "support/UserText.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Zavik::OpenCL::Tools {

namespace {

// The fields are the user's text: a session keeps every character of it.
QString ToText(const std::string& bytes) {
    return UserText(bytes);
}

std::string ToBytes(const QVariant& value) {
    return UserBytes(value.toString());
}

} // namespace

NewTabPorts NewTabPortRange() {
    NewTabPorts range;
    // An unset variable splits into a single empty part, so it leaves the default range, as do
    // "5000" and "1-2-3".
    const QStringList given = qEnvironmentVariable("KIT_TEST_PORTS").split(QLatin1Char('-'));
    if (given.size() != 2) {
        return range;
    }
    bool minOk = false;
    bool maxOk = false;
    const uint minPort = given[0].toUInt(&minOk);
    const uint maxPort = given[1].toUInt(&maxOk);
    // Both ends have to parse and the first must lie below the second: "5000-5010" is taken, while
    // "5000-5000" and "0-10" leave the defaults.
    if (minOk && maxOk && minPort > 0 && minPort < maxPort && maxPort <= 65535) {
        range.minPort = minPort;
        range.maxPort = maxPort;
    }
    return range;
}

void SaveVNOptions(QSettings& settings, const VNOptions& options) {
    settings.setValue("TabOpt1", options.useCurrentArchitecture);
    settings.setValue("TabOpt3", options.remoteDevice);
    settings.setValue("TabOpt4", options.strippedLLVM);
    settings.setValue("TabOpt5", options.targetMachineChangeable);
    settings.setValue("TabOpt6", ToText(options.buildOptions));
    settings.setValue("TabOpt7", options.instructionSet);
    settings.setValue("TabOpt8", options.device);
    settings.setValue("TabOpt9", ToText(options.targetOS));
    settings.setValue("TabOpt10", ToText(options.deviceSerial));
    settings.setValue("TabOpt11", ToText(options.remotePlatform));
    settings.setValue("TabOpt13", options.minPort);
    settings.setValue("TabOpt14", options.maxPort);
}

// A key that was never saved reads as false, 0 or an empty string, which replaces whatever value
// VNOptions starts with.
VNOptions LoadVNOptions(const QSettings& settings) {
    VNOptions options;
    options.useCurrentArchitecture = settings.value("TabOpt1").toBool();
    options.remoteDevice = settings.value("TabOpt3").toBool();
    options.strippedLLVM = settings.value("TabOpt4").toBool();
    options.targetMachineChangeable = settings.value("TabOpt5").toBool();
    options.buildOptions = ToBytes(settings.value("TabOpt6"));
    options.instructionSet = settings.value("TabOpt7").toInt();
    options.device = settings.value("TabOpt8").toInt();
    options.targetOS = ToBytes(settings.value("TabOpt9"));
    options.deviceSerial = ToBytes(settings.value("TabOpt10"));
    options.remotePlatform = ToBytes(settings.value("TabOpt11"));
    options.minPort = settings.value("TabOpt13").toUInt();
    options.maxPort = settings.value("TabOpt14").toUInt();
    return options;
}

} // namespace Zavik::OpenCL::Tools
