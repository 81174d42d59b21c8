// The target-machine half of the options dialog: finding adb, listing the Android devices it
// sees, choosing between this machine and one device, and preparing a device once by copying
// the device-side programs onto it. adb always runs from an argument vector.
#include "options/TargetMachinePicker.h"

#include "support/UserText.h"

#include "common/AdbCommand.h"
#include "common/HostQueries.h"
#include "common/Paths.h"
#include "support/WaitCursor.h"
#include "support/WindowPlace.h"

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>

namespace Zavik::OpenCL::Tools {

namespace {

const char kPleaseSelect[] = "--Please Select--";
const char kDeviceToolDir[] = "/data/zavik/OpenCL/tools/";
const char kDeviceStagingDir[] = "/data/tmp/";
const char* const kDevicePrograms[] = {"ryx32", "VNServer32", "llvm-dis", "qelmor"};
constexpr int kListingTimeoutMs = 30000;
// How long one set-up command (a program's push, its mode, the staging folder) may take: a device
// that stops answering ends it with adb's words naming the device and the limit.
constexpr int kSetupStepTimeoutMs = 120000;

// One adb command with the adb at `adbPath`, at most kSetupStepTimeoutMs.
// With `errors`, what adb wrote on its standard error (or why it did not run) is collected
// there; its standard output is dropped then.
int runAdb(const QString& adbPath, const QStringList& arguments, std::string* errors = nullptr) {
    std::vector<std::string> argv;
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    std::string output;
    return RunAdbCommand(adbPath.toStdString(), argv, errors != nullptr ? &output : nullptr,
                         kSetupStepTimeoutMs, errors);
}

} // namespace

// A search path entry that cannot be examined counts as not found.
QString FindAdbOnSearchPath() {
    try {
        return QString::fromStdString(GetProgramFullPath("adb", std::string(), false));
    } catch (const std::exception&) {
        return QString();
    }
}

TargetMachinePicker::TargetMachinePicker(QWidget* dialog, QLabel* status,
                                         WorkbenchSettings& settings)
    : m_dialog(dialog), m_statusLabel(status), m_settings(settings) {}

QGroupBox* TargetMachinePicker::createMachineGroup(QWidget* tab) {
    auto* machineGroup = new QGroupBox("Target Machine", tab);
    m_localRadio = new QRadioButton(
        "Local Machine ( " + QString::fromStdString(::getLocalHostName()) + " )", machineGroup);
    m_localRadio->setChecked(true);
    m_remoteRadio = new QRadioButton("Remote Android Machine:", machineGroup);
    m_machineCombo = new QComboBox(machineGroup);
    m_machineCombo->setObjectName("machineCombo");
    m_machineCombo->setEnabled(false);
    m_machineCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Wide enough for a whole serial, an emulator's "emulator-5554" or a 16-digit device one,
    // in the box and in its list.
    m_machineCombo->setMinimumContentsLength(20);
    m_machineCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_refreshButton = new QPushButton(QIcon(":/images/refresh.png"), QString(), machineGroup);
    m_refreshButton->setObjectName("refreshButton");
    // A picture alone tells an assistive tool nothing: the button is named, and its name is its
    // tip. The device box is named by a label that only assistive tools read: its place in the
    // row is the radio button's.
    m_refreshButton->setAccessibleName("Refresh device list");
    m_refreshButton->setToolTip("Refresh device list");
    auto* machineLabel = new QLabel("Android device:", machineGroup);
    machineLabel->setBuddy(m_machineCombo);
    machineLabel->hide();
    m_refreshButton->setEnabled(false);
    m_setupButton = new QPushButton("Setup", machineGroup);
    m_setupButton->setEnabled(false);

    auto* remoteRow = new QHBoxLayout;
    remoteRow->addWidget(m_remoteRadio);
    remoteRow->addWidget(m_machineCombo, 1);
    remoteRow->addWidget(m_refreshButton);
    remoteRow->addWidget(m_setupButton);
    auto* machineLayout = new QVBoxLayout(machineGroup);
    machineLayout->addWidget(m_localRadio);
    machineLayout->addLayout(remoteRow);

    connect(m_remoteRadio, &QRadioButton::toggled, this,
            &TargetMachinePicker::handleMachineRadioButtonToggle);
    connect(m_machineCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { machineChosen(m_machineCombo->itemText(index)); });
    connect(m_machineCombo, &QComboBox::activated, this,
            &TargetMachinePicker::saveLastRemoteMachine);
    connect(m_refreshButton, &QPushButton::clicked, this,
            &TargetMachinePicker::getRemoteMachinesList);
    connect(m_setupButton, &QPushButton::clicked, this, &TargetMachinePicker::setupRemoteMachine);
    return machineGroup;
}

QGroupBox* TargetMachinePicker::createAdbGroup(QWidget* tab) {
    auto* androidGroup = new QGroupBox("Android Support", tab);
    m_adbPathEdit = new QLineEdit(androidGroup);
    m_adbPathEdit->setObjectName("adbPathEdit");
    auto* browseButton = new QPushButton("...", androidGroup);
    browseButton->setObjectName("adbPathButton");
    browseButton->setAccessibleName("Choose adb program");
    browseButton->setToolTip("Choose adb program");
    connect(browseButton, &QPushButton::clicked, this,
            &TargetMachinePicker::getAndroidSDKPathFromUser);
    auto* adbRow = new QHBoxLayout;
    adbRow->addWidget(m_adbPathEdit);
    adbRow->addWidget(browseButton);
    // The field is named by its label, for the keyboard and for assistive tools.
    auto* adbLabel = new QLabel("Android Debug Bridge (adb) Path:", androidGroup);
    adbLabel->setBuddy(m_adbPathEdit);
    auto* androidLayout = new QVBoxLayout(androidGroup);
    androidLayout->addWidget(adbLabel);
    androidLayout->addLayout(adbRow);
    showAdbPath();
    return androidGroup;
}

bool TargetMachinePicker::isRemote() const {
    return m_remoteRadio->isChecked();
}

QString TargetMachinePicker::chosenSerial() const {
    return m_machineCombo->currentText();
}

void TargetMachinePicker::choose(bool remote, const QString& serial) {
    if (remote) {
        m_remoteRadio->setChecked(true);
        const int index = m_machineCombo->findText(serial, Qt::MatchExactly);
        m_machineCombo->setCurrentIndex(index >= 0 ? index : 0);
    } else {
        m_localRadio->setChecked(true);
    }
}

void TargetMachinePicker::disableChoice() {
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_localRadio, m_remoteRadio, m_machineCombo, m_refreshButton, m_setupButton}) {
        widget->setEnabled(false);
    }
}

void TargetMachinePicker::showAdbPath() {
    // A path the user set wins; the search only fills in the field when none is set.
    m_shownAdbPath = m_settings.adb();
    m_adbPathEdit->setText(m_shownAdbPath);
}

void TargetMachinePicker::keepAdbPath() {
    // What the dialog showed by itself is no choice of the user's: taken for one, it would be
    // written over the path another window of the user set meanwhile.
    if (m_adbPathEdit->text() != m_shownAdbPath) {
        m_settings.adbPath = m_adbPathEdit->text();
    }
}

void TargetMachinePicker::getAndroidSDKPathFromUser() {
    const QString path = QFileDialog::getOpenFileName(m_dialog, "Get 'adb' Path");
    ReturnFocusTo(m_adbPathEdit);
    if (path.isEmpty()) {
        return;
    }
    if (path.endsWith("adb")) {
        m_adbPathEdit->setText(path);
    } else {
        QMessageBox::warning(m_dialog, "Warning!",
                             "\"" + path +
                                 "\" does not point to 'adb' executable.\nPlease try again.");
    }
}

QStringList TargetMachinePicker::getAndroidDevices() {
    m_listingCause.clear();
    // The path in the field wins; the search path is the fallback, and what it finds is shown.
    QString adb = m_adbPathEdit->text();
    if (adb.isEmpty() || !QFileInfo(adb).isFile()) {
        adb = FindAdbOnSearchPath();
        if (!adb.isEmpty()) {
            m_adbPathEdit->setText(adb);
        }
    }
    if (adb.isEmpty()) {
        QMessageBox::critical(m_dialog, "Error",
                              "Remote development requires Android Debug Bridge (adb) to be "
                              "installed.\nCould not find 'adb'.\nPlease specify path to adb "
                              "executable in \"Advanced Options\" tab.");
        return QStringList();
    }
    // The adb found is shown, and kept only when the dialog is accepted.

    m_statusLabel->setText("Retrieving device list...");
    QCoreApplication::processEvents();
    std::string listing;
    std::string errors;
    const int exitCode =
        RunAdbCommand(adb.toStdString(), {"devices"}, &listing, kListingTimeoutMs, &errors);
    m_statusLabel->clear();
    if (exitCode != 0) {
        m_listingCause = UserText(
            DescribeAdbFailure("the device listing of " + adb.toStdString(), exitCode, errors)
                .c_str());
    }

    QStringList devices;
    if (exitCode >= 0) {
        QByteArray output = QByteArray::fromStdString(listing);
        const qsizetype zero = output.indexOf('\0');
        if (zero >= 0) {
            output.truncate(zero);
        }
        const QStringList lines =
            UserText(output.toStdString()).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
        const QStringList offline = lines.filter(QRegularExpression("offline$"));
        for (QString line : lines.filter(QRegularExpression("device$"))) {
            devices << line.remove("\tdevice");
        }
        // Devices in any other state are named with it, in case none is online.
        for (const QString& line : lines) {
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0 && line.mid(tab + 1) != "device") {
                m_listingCause += QString("%1adb reports the device %2 as \"%3\"")
                                      .arg(m_listingCause.isEmpty() ? "" : "\n", line.left(tab),
                                           line.mid(tab + 1));
            }
        }
        if (!offline.isEmpty()) {
            QString text = "Some machines are offline:\n";
            for (const QString& line : offline) {
                text += line + "\n";
            }
            text += "\nTry to refresh the list in a few seconds";
            QMessageBox::warning(m_dialog, "Warning!", text);
        }
    }
    return devices;
}

void TargetMachinePicker::getRemoteMachinesList() {
    m_settings.remoteDevices = getAndroidDevices();
    if (!m_settings.remoteDevices.isEmpty()) {
        loadMachinesToComboBox();
        return;
    }
    if (!m_adbPathEdit->text().isEmpty()) {
        QMessageBox::critical(
            m_dialog, "Error",
            "Could not find any remote device.\nPlease connect a device or start an emulator." +
                (m_listingCause.isEmpty() ? QString() : "\n\n" + m_listingCause));
    }
    m_localRadio->setChecked(true);
}

void TargetMachinePicker::loadMachinesToComboBox() {
    m_machineCombo->clear();
    m_machineCombo->addItem(kPleaseSelect);
    for (const QString& serial : std::as_const(m_settings.remoteDevices)) {
        m_machineCombo->addItem(QIcon(":images/Android32x32.png"), serial);
    }
}

void TargetMachinePicker::machineChosen(const QString& machine) {
    m_setupButton->setEnabled(machine != kPleaseSelect);
}

void TargetMachinePicker::saveLastRemoteMachine(int index) {
    m_lastMachineIndex = index;
}

void TargetMachinePicker::handleMachineRadioButtonToggle() {
    if (m_remoteRadio->isChecked()) {
        if (m_settings.remoteDevices.isEmpty()) {
            getRemoteMachinesList();
        } else {
            loadMachinesToComboBox();
        }
        const int count = static_cast<int>(m_settings.remoteDevices.size());
        if (m_lastMachineIndex >= 1 && m_lastMachineIndex <= count) {
            m_machineCombo->setCurrentIndex(m_lastMachineIndex);
        } else if (count == 1) {
            m_machineCombo->setCurrentIndex(1);
        }
    }
    emit remoteChanged(m_remoteRadio->isChecked());
    m_machineCombo->setEnabled(m_remoteRadio->isChecked());
    m_refreshButton->setEnabled(m_remoteRadio->isChecked());
    m_setupButton->setEnabled(!m_localRadio->isChecked());
}

void TargetMachinePicker::setupRemoteMachine() {
    if (m_machineCombo->currentText() == kPleaseSelect) {
        return;
    }
    const QString sourceDir = QCoreApplication::applicationDirPath() + "/../android-preinstall/";
    const QString serial = m_machineCombo->currentText();

    WaitCursor cursor;
    const int count = static_cast<int>(std::size(kDevicePrograms));
    for (int i = 0; i < count; ++i) {
        const QString program = kDevicePrograms[i];
        m_statusLabel->setText(QString("Working...Pushing files %0% complete.")
                                   .replace("%0", QString::number(100 * i / count)));
        QCoreApplication::processEvents();
        // The adb path is read anew for every command; -1 (not started, crashed) fails as well.
        std::string errors;
        const int status =
            runAdb(m_adbPathEdit->text(),
                   {"-s", serial, "push", sourceDir + program, kDeviceToolDir + program}, &errors);
        if (status != 0) {
            cursor.restore();
            m_statusLabel->clear();
            // A program missing beside the kit is named, so that the user knows what to put where;
            // what adb said (the device refused the file, say) follows.
            const QFileInfo source(sourceDir + program);
            const QString said = UserText(errors.c_str()).trimmed();
            QMessageBox::warning(
                m_dialog, "Warning!",
                "Failed to push file " + program + " to remote machine\n" +
                    (source.isFile() ? QString("Please run 'Android_Setup' "
                                               "script manually")
                                     : "The file " + QDir::cleanPath(source.absoluteFilePath()) +
                                           " is missing.") +
                    (said.isEmpty() ? QString() : "\n" + said));
            return;
        }
    }

    QStringList modes = {"-s", serial, "shell",
                         QString("cd %0; chmod 755 ").replace("%0", kDeviceToolDir)};
    for (const char* program : kDevicePrograms) {
        modes << program;
    }
    runAdb(m_adbPathEdit->text(), modes);
    runAdb(m_adbPathEdit->text(),
           {"-s", serial, "shell", QString("mkdir -p %0 ").replace("%0", kDeviceStagingDir)});

    cursor.restore();
    m_statusLabel->clear();
    QMessageBox::information(m_dialog, "Success!", serial + " is ready for use.");
}

} // namespace Zavik::OpenCL::Tools
