// OptionsDialog.h - the modal dialog in which the developer edits one tab's build options, the
// machine its kernels run on (this one or an Android device reached through adb), and two
// settings of the whole workbench (WorkbenchSettings): where adb is and whether the session is
// saved automatically.
//
// Callers construct it on their workbench settings, show a record with setDialogData, set the
// title (and link mode), exec() it and, when it was accepted, read the record back with
// getDialogData, which also writes the two settings back.
#pragma once

#include "options/VNOptions.h"
#include "options/WorkbenchSettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace Zavik::OpenCL::Utils {
class CPUDetect;
}

namespace Zavik::OpenCL::Tools {

class TargetMachinePicker;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // The adb path field shows the adb path of `settings`, or the adb on the search path when
    // none is set; the devices adb lists go into `settings`, which must outlive the dialog.
    OptionsDialog(QWidget* parent, WorkbenchSettings& settings);
    // On workbench settings of the dialog's own, as they are before anything was set.
    explicit OptionsDialog(QWidget* parent);
    ~OptionsDialog() override;

    // Shows a record. Checking the remote machine lists the devices through adb. Throws the
    // std::string of getDefaultSIMDIndex when the host offers no default instruction set.
    void setDialogData(const VNOptions& options);
    // Writes the dialog's state into the record, and the adb path and the autosave choice into
    // the workbench settings; the adb path only when the field no longer shows what the dialog
    // put there (a path typed, or the adb a device listing found): a default is no change.
    void getDialogData(VNOptions& options);
    void setDialogTitle(const QString& title);
    // Link runs have no architecture choice and no advanced settings.
    void setDialogForLink();

    // The highest port the port fields take: the highest there is.
    static constexpr std::uint32_t kHighestPort = 65535;
    // Why `port` is not one a server can take ("The minimum port must be a number from 1 to
    // 65535.", `which` naming the field); empty when it is.
    static QString portProblem(std::uint32_t port, const QString& which);
    // Why a server could not take a port from [minPort, maxPort) (a port missing or above
    // kHighestPort, or a minimum not below the maximum); empty when it can.
    static QString portRangeProblem(std::uint32_t minPort, std::uint32_t maxPort);
    // Why the compiler would refuse `options` before reading a source (a quote left open, a lone
    // backslash at the end, an option missing its value); empty when it takes them.
    static QString buildOptionsProblem(const QString& options);

    // Refuses, with a message and the keyboard in the field that is wrong, build options the
    // compiler refuses and a port range that holds no port.
    void accept() override;

    // AVX2, else AVX, else SSE4.2, whichever the host supports first; throws the KitError
    // "No default instruction set found" when it supports none of them.
    E_ArchOptions getDefaultSIMDIndex() const;
    E_ArchOptions getInstructionSetArch() const;
    QString getInstructionSetArchString(E_ArchOptions arch) const;
    QString getTargetOS() const;
    // Whether a CPU build may choose its own instruction set and operating system.
    void setCrossPlatformEnabled(bool enabled);

    // The serials of the online devices that adb lists, as TargetMachinePicker describes it.
    QStringList getAndroidDevices();

    // The processor whose features decide the default instruction set; null means the host.
    // Tests describe processors this machine is not.
    static void setCPUForTesting(const Utils::CPUDetect* cpu);

private slots:
    void archCheckBoxChanged(int state);
    void OperatingSystemComboChanged(const QString& text);
    void deviceIndexChanged();
    void launchBuildOptionsDialog();

private:
    // `settings` null: settings of the dialog's own.
    OptionsDialog(QWidget* parent, WorkbenchSettings* settings);
    QWidget* createDeviceTab();
    QWidget* createBuildTab();
    QWidget* createAdvancedTab();
    // The instruction-set box lists `sets` with the first one current.
    void fillInstructionSets(const QStringList& sets);
    // Shows `problem` over the dialog, on the tab of `field`, and puts the keyboard in `field`.
    void refuse(int tab, QLineEdit* field, const QString& problem);

    // The settings a window handed over, or the dialog's own (m_ownSettings).
    std::unique_ptr<WorkbenchSettings> m_ownSettings;
    WorkbenchSettings& m_settings;

    int m_deviceIndex = DEVICE_CPU;
    QStringList m_currentOSInstructionSets;
    QStringList m_androidInstructionSets;

    QTabWidget* m_tabs = nullptr;
    QLabel* m_statusLabel = nullptr;
    // This machine or an Android device, and where adb is.
    std::unique_ptr<TargetMachinePicker> m_machines;

    QRadioButton* m_cpuRadio = nullptr;
    QRadioButton* m_graphicsRadio = nullptr;
    QRadioButton* m_coprocessorRadio = nullptr;

    QLineEdit* m_buildOptionsEdit = nullptr;
    QGroupBox* m_archGroup = nullptr;
    QCheckBox* m_archCheckBox = nullptr;
    QComboBox* m_osCombo = nullptr;
    QComboBox* m_isaCombo = nullptr;
    QGroupBox* m_strippedGroup = nullptr;
    QCheckBox* m_strippedCheckBox = nullptr;

    QLineEdit* m_minPortEdit = nullptr;
    QLineEdit* m_maxPortEdit = nullptr;
    QCheckBox* m_autoSaveCheckBox = nullptr;
};

} // namespace Zavik::OpenCL::Tools
