// The target-machine half of the options dialog: finding adb, listing the Android devices it
// sees, choosing between this machine and one device, and preparing a device once by copying
// the device-side programs onto it. adb always runs from an argument vector.
#include "options/OptionsDialog.h"

#include "common/AdbCommand.h"
#include "common/Paths.h"
#include "support/WaitCursor.h"

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <exception>

namespace Zavik::OpenCL::Tools {

namespace {

// Lists the Android devices adb sees, offers their serials in the machine box and copies the
// device programs onto the chosen one. When the remote machine is checked,
// handleMachineRadioButtonToggle asks adb only if the shared RemoteDevices is empty;
// getRemoteMachinesList stores the answer there and goes back to this machine when no device is
// online. setupRemoteMachine takes the serial from the box and addresses that device with "-s".
// The adb calls block until adb ends, so the status label is painted through processEvents before
// the listing and before each push.
const char kPleaseSelect[] = "--Please Select--";
const char kDeviceToolDir[] = "/data/zavik/OpenCL/tools/";
const char kDeviceStagingDir[] = "/data/tmp/";
// Each name serves three times: as the file under android-preinstall, as the name pushed to
// kDeviceToolDir and as an argument of the final chmod.
const char* const kDevicePrograms[] = {"ryx32", "VNServer32", "llvm-dis", "qelmor"};
constexpr int kListingTimeoutMs = 30000;

// adb on the search path, or empty. A search path entry that cannot be examined counts as
// not found.
QString FindAdbOnSearchPath() {
    try {
        return QString::fromStdString(GetProgramFullPath("adb", std::string(), false));
    } catch (const std::exception&) {
        return QString();
    }
}

// One adb command with the shared adb path as it is now.
int runAdb(const QStringList& arguments) {
    std::vector<std::string> argv;
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    return RunAdbCommand(OptionsDialog::getADBPath().toStdString(), argv);
}

} // namespace

// Leaves ADBPath as it was when the search finds nothing, so a path set earlier is not wiped.
void OptionsDialog::getAndroidSDKRootPath() {
    const QString found = FindAdbOnSearchPath();
    if (!found.isEmpty()) {
        ADBPath = found;
    }
}

void OptionsDialog::getAndroidSDKPathFromUser() {
    const QString path = QFileDialog::getOpenFileName(this, "Get 'adb' Path");
    if (path.isEmpty()) {
        return;
    }
    // The test looks at the text of the path alone. Only the field changes here; ADBPath takes it
    // over at the next getAndroidDevices.
    if (path.endsWith("adb")) {
        m_adbPathEdit->setText(path);
    } else {
        QMessageBox::warning(this, "Warning!",
                             "\"" + path +
                                 "\" does not point to 'adb' executable.\nPlease try again.");
    }
}

QStringList OptionsDialog::getAndroidDevices() {
    // The search path comes first; the field counts only when nothing is found there and it names
    // an existing file.
    QString adb = FindAdbOnSearchPath();
    if (adb.isEmpty() && QFileInfo::exists(m_adbPathEdit->text())) {
        adb = m_adbPathEdit->text();
    }
    if (adb.isEmpty()) {
        QMessageBox::critical(this, "Error",
                              "Remote development requires Android Debug Bridge (adb) to be "
                              "installed.\nCould not find 'adb'.\nPlease specify path to adb "
                              "executable in \"Advanced Options\" tab.");
        return QStringList();
    }
    ADBPath = m_adbPathEdit->text();

    m_statusLabel->setText("Retrieving device list...");
    // Lets the label repaint now, since the next call holds up the event loop until adb answers.
    QCoreApplication::processEvents();
    std::string listing;
    const int exitCode = RunAdbCommand(adb.toStdString(), {"devices"}, &listing, kListingTimeoutMs);
    m_statusLabel->clear();

    QStringList devices;
    // A negative code means adb gave no usable run, and the list stays empty; a positive exit code
    // still has its output read.
    if (exitCode >= 0) {
        QByteArray output = QByteArray::fromStdString(listing);
        const qsizetype zero = output.indexOf('\0');
        if (zero >= 0) {
            output.truncate(zero);
        }
        // Splitting at either character cuts "\r\n" twice; SkipEmptyParts drops the empty piece
        // between them.
        const QStringList lines =
            QString::fromLatin1(output).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
        const QStringList offline = lines.filter(QRegularExpression("offline$"));
        // Keeps the lines ending in "device" and cuts the state off: "emulator-5554\tdevice"
        // becomes "emulator-5554". The heading "List of devices attached" ends otherwise and falls
        // out, as do devices in other states such as "unauthorized".
        for (QString line : lines.filter(QRegularExpression("device$"))) {
            devices << line.remove("\tdevice");
        }
        if (!offline.isEmpty()) {
            QString text = "Some machines are offline:\n";
            for (const QString& line : offline) {
                text += line + "\n";
            }
            text += "\nTry to refresh the list in a few seconds";
            QMessageBox::warning(this, "Warning!", text);
        }
    }
    return devices;
}

void OptionsDialog::getRemoteMachinesList() {
    RemoteDevices = getAndroidDevices();
    if (!RemoteDevices.isEmpty()) {
        loadMachinesToComboBox();
        return;
    }
    if (!ADBPath.isEmpty()) {
        QMessageBox::critical(
            this, "Error",
            "Could not find any remote device.\nPlease connect a device or start an emulator.");
    }
    // Without a device the remote choice cannot stand, so the dialog returns to this machine.
    m_localRadio->setChecked(true);
}

void OptionsDialog::loadMachinesToComboBox() {
    m_machineCombo->clear();
    // The placeholder takes index 0, so the devices count from 1 and the last index equals the
    // number of serials.
    m_machineCombo->addItem(kPleaseSelect);
    for (const QString& serial : std::as_const(RemoteDevices)) {
        m_machineCombo->addItem(QIcon(":images/Android32x32.png"), serial);
    }
}

void OptionsDialog::machineChosen(const QString& machine) {
    m_setupButton->setEnabled(machine != kPleaseSelect);
}

void OptionsDialog::saveLastRemoteMachine(int index) {
    m_lastMachineIndex = index;
}

// The radio buttons are read again after the listing, because getRemoteMachinesList may have
// checked the local one meanwhile; the enabling below then follows the final choice.
void OptionsDialog::handleMachineRadioButtonToggle() {
    if (m_remoteRadio->isChecked()) {
        if (RemoteDevices.isEmpty()) {
            getRemoteMachinesList();
        } else {
            loadMachinesToComboBox();
        }
        const int count = static_cast<int>(RemoteDevices.size());
        // Restores the remembered entry only while the list still reaches it: with two devices, 1
        // and 2 are taken, while 3 leaves the box as it was filled. Index 0 is the placeholder,
        // not a device; a single device is then chosen without asking.
        if (m_lastMachineIndex >= 1 && m_lastMachineIndex <= count) {
            m_machineCombo->setCurrentIndex(m_lastMachineIndex);
        } else if (count == 1) {
            m_machineCombo->setCurrentIndex(1);
        }
    }
    // Instruction set and operating system can be chosen only for a CPU build on this machine.
    setCrossPlatformEnabled(!m_remoteRadio->isChecked() && m_cpuRadio->isChecked());
    m_machineCombo->setEnabled(m_remoteRadio->isChecked());
    m_refreshButton->setEnabled(m_remoteRadio->isChecked());
    m_setupButton->setEnabled(!m_localRadio->isChecked());
}

void OptionsDialog::setupRemoteMachine() {
    // The placeholder is no serial, and adb could not address a device by it.
    if (m_machineCombo->currentText() == kPleaseSelect) {
        return;
    }
    const QString sourceDir = QCoreApplication::applicationDirPath() + "/../android-preinstall/";
    const QString serial = m_machineCombo->currentText();

    WaitCursor cursor;
    const int count = static_cast<int>(std::size(kDevicePrograms));
    for (int i = 0; i < count; ++i) {
        const QString program = kDevicePrograms[i];
        // Counts the files already pushed: with four programs the label shows 0, 25, 50 and 75.
        m_statusLabel->setText(QString("Working...Pushing files %0% complete.")
                                   .replace("%0", QString::number(100 * i / count)));
        QCoreApplication::processEvents();
        // The adb path is read anew for every command; -1 (not started, crashed) fails as well.
        const int status =
            runAdb({"-s", serial, "push", sourceDir + program, kDeviceToolDir + program});
        if (status != 0) {
            // The wait cursor must go before the message box opens, or it would stay over a box
            // that waits for a click. Programs pushed before the failure remain on the device.
            cursor.restore();
            m_statusLabel->clear();
            QMessageBox::warning(this, "Warning!",
                                 "Failed to push file " + program + " to remote machine\n" +
                                     "Please run 'Android_Setup' script manually");
            return;
        }
    }

    // adb shell joins its arguments with blanks into one command line for the device, so the cd
    // and the chmod share a shell and the bare program names resolve in kDeviceToolDir. This has
    // to follow the pushes, as chmod needs the files in place.
    QStringList modes = {"-s", serial, "shell",
                         QString("cd %0; chmod 755 ").replace("%0", kDeviceToolDir)};
    for (const char* program : kDevicePrograms) {
        modes << program;
    }
    runAdb(modes);
    // With -p an existing directory is no error, so a device can be set up again.
    runAdb({"-s", serial, "shell", QString("mkdir -p %0 ").replace("%0", kDeviceStagingDir)});

    cursor.restore();
    m_statusLabel->clear();
    QMessageBox::information(this, "Success!", serial + " is ready for use.");
}

} // namespace Zavik::OpenCL::Tools
