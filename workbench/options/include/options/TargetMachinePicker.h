// TargetMachinePicker.h - the target-machine half of the options dialog: where adb is, the
// Android devices it lists, the choice between this machine and one device, and preparing a
// device by copying the device-side programs onto it.
//
// The dialog owns it and places its two groups in its tabs; the picker owns the widgets in them.
// The adb program and the serials last listed are the workbench settings' (WorkbenchSettings)
// that the dialog was handed.
#pragma once

#include "options/WorkbenchSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace Zavik::OpenCL::Tools {

// The adb program on the search path, or empty.
QString FindAdbOnSearchPath();

class TargetMachinePicker : public QObject {
    Q_OBJECT
public:
    // `dialog` parents the message boxes and the file chooser; `status` shows the progress of
    // adb commands; `settings` (which outlive the picker) hold the adb path and the serials.
    TargetMachinePicker(QWidget* dialog, QLabel* status, WorkbenchSettings& settings);

    // The "Target Machine" group, a child of `tab`, with the local machine chosen.
    QGroupBox* createMachineGroup(QWidget* tab);
    // The "Android Support" group, a child of `tab`, in which the developer names adb; its field
    // shows the adb path (showAdbPath).
    QGroupBox* createAdbGroup(QWidget* tab);

    bool isRemote() const;
    // The chosen device's serial as the machine box shows it.
    QString chosenSerial() const;
    // Chooses a device (the serial, or the box's first item when it is not listed) or this
    // machine. Choosing a device lists the devices through adb when none were listed yet.
    void choose(bool remote, const QString& serial);
    // No machine can be chosen any more.
    void disableChoice();

    // The adb path field shows the adb path set, or the adb on the search path when none is set;
    // keepAdbPath stores the field back into the settings when it no longer shows that (when the
    // dialog is accepted: until then the listing and the set-up use the field's adb).
    void showAdbPath();
    void keepAdbPath();

    // The serials of the online devices that adb lists: the adb in the path field, or the one on
    // the search path when the field names no file (the field then shows it; the adb path set stays
    // as it is); empty, after telling the user, when there is no adb.
    QStringList getAndroidDevices();
    // Fills the machine box from the serials last listed.
    void loadMachinesToComboBox();

signals:
    // After the choice between this machine and a device changed, before the machine widgets
    // follow it: a device build has no instruction set or operating system of its own.
    void remoteChanged(bool remote);

private slots:
    void handleMachineRadioButtonToggle();
    void getRemoteMachinesList();
    void getAndroidSDKPathFromUser();
    void setupRemoteMachine();
    void saveLastRemoteMachine(int index);
    void machineChosen(const QString& machine);

private:
    QWidget* m_dialog;
    QLabel* m_statusLabel;
    WorkbenchSettings& m_settings;
    int m_lastMachineIndex = 0;

    QRadioButton* m_localRadio = nullptr;
    QRadioButton* m_remoteRadio = nullptr;
    QComboBox* m_machineCombo = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_setupButton = nullptr;
    QLineEdit* m_adbPathEdit = nullptr;
    // What showAdbPath put in the field.
    QString m_shownAdbPath;
    // What the last listing tells beside the online devices: devices in other states, or why
    // the listing failed; shown when no device is online.
    QString m_listingCause;
};

} // namespace Zavik::OpenCL::Tools
