// WorkbenchSettings.h - the settings of the whole workbench that the options dialog edits beside
// a tab's record: where adb is and whether the session is saved automatically, with the devices
// adb listed last. A window owns them (reading them from the settings store and writing back what
// changed) and hands them to each options dialog it opens.
#pragma once

#include <QString>
#include <QStringList>

namespace Zavik::OpenCL::Tools {

struct WorkbenchSettings {
    // The adb path the user set; empty when none is.
    QString adbPath;
    bool autoSave = true;
    // The serials of the online devices adb listed last (see TargetMachinePicker).
    QStringList remoteDevices;

    // The adb to use: the path set, or the adb on the search path when none is set.
    QString adb() const;
};

} // namespace Zavik::OpenCL::Tools
