// The options dialog's layout, the record it shows and the device and architecture rules.
// Its target-machine half (adb, device listing, device set-up) is the TargetMachinePicker.
#include "options/OptionsDialog.h"

#include "options/BuildOptionsDialog.h"
#include "options/TargetMachinePicker.h"
#include "support/TabWidget.h"
#include "support/UserText.h"
#include "support/VornakErrorBox.h"

#include "common/KitError.h"
#include "common/ShellWords.h"

#include "cpudetect/CPUDetect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

using Utils::CPUDetect;

namespace {

// These labels are both what the instruction set box shows and the keys by which
// getInstructionSetArch turns its text back into a value, so the two conversions must go on
// sharing them.
const char kSSSE3Text[] = "Supplemental Streaming SIMD Extensions 3 (SSSE3)";
const char kSSE42Text[] = "Streaming SIMD Extension 4.2 (SSE4.2)";
const char kAVXText[] = "Advanced Vector Extension (AVX)";
const char kAVX2Text[] = "Advanced Vector Extension 2 (AVX2)";

// Not owned: whoever sets it keeps the object alive until it is set back to null, which brings
// back the real processor.
const CPUDetect* g_testCPU = nullptr;

const CPUDetect& HostCPU() {
    return g_testCPU != nullptr ? *g_testCPU : CPUDetect::GetInstance();
}

QString QText(const std::string& bytes) {
    return UserText(bytes);
}

std::string Bytes(const QString& text) {
    return UserBytes(text);
}

// A port field's number: 0 for what is no whole number (an empty field, a sign, a letter), one
// past the highest port for a larger number.
std::uint32_t PortOf(const QLineEdit* field) {
    const QString text = field->text().trimmed();
    // The digits are checked before the conversion, so that a sign such as the one in "+80" is
    // refused rather than left to toULongLong. The conversion then clears `ok` only for a number
    // too large for 64 bits.
    bool ok = !text.isEmpty() &&
              std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    const qulonglong port = ok ? text.toULongLong(&ok) : 0;
    if (!ok) {
        // Both results lie outside the valid range, so portProblem refuses either: "" and "-5"
        // give 0, while "80a" and a number too long for 64 bits begin with a digit and give
        // kHighestPort + 1.
        return text.isEmpty() || !text.front().isDigit() ? 0 : OptionsDialog::kHighestPort + 1;
    }
    // The limit is applied before the narrowing: 4294967376 cut to 32 bits would pass as port 80.
    return static_cast<std::uint32_t>(std::min<qulonglong>(port, OptionsDialog::kHighestPort + 1));
}

} // namespace

void OptionsDialog::setCPUForTesting(const CPUDetect* cpu) {
    g_testCPU = cpu;
}

OptionsDialog::OptionsDialog(QWidget* parent, WorkbenchSettings& settings)
    : OptionsDialog(parent, &settings) {}

OptionsDialog::OptionsDialog(QWidget* parent)
    : OptionsDialog(parent, static_cast<WorkbenchSettings*>(nullptr)) {}

// Both public constructors end here. Without settings from the caller the dialog owns a default
// set, and m_ownSettings has to be initialised before m_settings, which is taken from it.
OptionsDialog::OptionsDialog(QWidget* parent, WorkbenchSettings* settings)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_ownSettings(settings == nullptr ? std::make_unique<WorkbenchSettings>() : nullptr),
      m_settings(settings == nullptr ? *m_ownSettings : *settings) {
    // The order matters: fillInstructionSets selects the first entry. createBuildTab fills its box
    // from these lists, so they are set before the tabs are built.
    const QStringList sets = {kSSE42Text, kAVXText, kAVX2Text};
    m_currentOSInstructionSets = sets;
    m_androidInstructionSets = sets;

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName("statusLabel");
    // Needed before the tabs, since the device tab and the advanced tab both ask it for a group
    // box. It writes its progress to the status label, which therefore exists first.
    m_machines = std::make_unique<TargetMachinePicker>(this, m_statusLabel, m_settings);
    // A device build takes the device's instruction set; only a CPU build on this machine may
    // choose one.
    connect(m_machines.get(), &TargetMachinePicker::remoteChanged, this,
            [this](bool remote) { setCrossPlatformEnabled(!remote && m_cpuRadio->isChecked()); });

    m_tabs = new TabWidget(this);
    // The positions are used as numbers elsewhere: accept and refuse know the build tab as 1 and
    // the advanced tab as 2, and setDialogForLink renames 1 and disables 2. A new tab in between
    // would shift them.
    m_tabs->addTab(createDeviceTab(), "Device Options");
    m_tabs->addTab(createBuildTab(), "Build Options");
    m_tabs->addTab(createAdvancedTab(), "Advanced Options");

    auto* okButton = new QPushButton("OK", this);
    okButton->setDefault(true);
    auto* cancelButton = new QPushButton("Cancel", this);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addStretch();
    layout->addLayout(buttons);

    // deviceIndexChanged has not run yet, because the CPU radio was checked before its signal was
    // connected, so the matching index is set by hand.
    m_deviceIndex = DEVICE_CPU;
    resize(500, sizeHint().height());
}

// Defined where TargetMachinePicker is a complete type, which the unique_ptr in m_machines needs
// to delete it.
OptionsDialog::~OptionsDialog() = default;

QWidget* OptionsDialog::createDeviceTab() {
    auto* tab = new QWidget;

    QGroupBox* machineGroup = m_machines->createMachineGroup(tab);

    auto* deviceGroup = new QGroupBox("OpenCL Device", tab);
    m_cpuRadio = new QRadioButton("Zavik CPU", deviceGroup);
    // Checked before the connection below. Otherwise deviceIndexChanged would run now and reach
    // for the architecture check box, which createBuildTab has not made yet.
    m_cpuRadio->setChecked(true);
    m_graphicsRadio = new QRadioButton("Zavik(R) Graphics", deviceGroup);
    m_coprocessorRadio = new QRadioButton("Zavik(R) Quorix Tal(TM) Coprocessor", deviceGroup);
    auto* deviceLayout = new QVBoxLayout(deviceGroup);
    for (QRadioButton* radio : {m_cpuRadio, m_graphicsRadio, m_coprocessorRadio}) {
        deviceLayout->addWidget(radio);
        connect(radio, &QRadioButton::toggled, this, &OptionsDialog::deviceIndexChanged);
    }

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(machineGroup);
    layout->addWidget(deviceGroup);
    layout->addStretch();
    layout->addWidget(m_statusLabel);
    return tab;
}

QWidget* OptionsDialog::createBuildTab() {
    auto* tab = new QWidget;

    auto* optionsGroup = new QGroupBox("OpenCL Options", tab);
    m_buildOptionsEdit = new QLineEdit(optionsGroup);
    m_buildOptionsEdit->setObjectName("buildOptionsEdit");
    m_buildOptionsEdit->setAccessibleName("Build options");
    auto* chooseButton = new QPushButton("...", optionsGroup);
    chooseButton->setObjectName("buildOptionsButton");
    chooseButton->setAccessibleName("Choose build options");
    chooseButton->setToolTip("Choose build options");
    connect(chooseButton, &QPushButton::clicked, this, &OptionsDialog::launchBuildOptionsDialog);
    auto* optionsLayout = new QHBoxLayout(optionsGroup);
    optionsLayout->addWidget(m_buildOptionsEdit);
    optionsLayout->addWidget(chooseButton);

    m_archGroup = new QGroupBox("Target Build Architecture", tab);
    m_archCheckBox = new QCheckBox("Use current platform architecture", m_archGroup);
    connect(m_archCheckBox, &QCheckBox::stateChanged, this, &OptionsDialog::archCheckBoxChanged);
    m_osCombo = new QComboBox(m_archGroup);
    m_osCombo->setObjectName("osCombo");
    m_osCombo->addItem(kCurrentOperatingSystem);
    // textActivated reports only a choice made by the user, not setCurrentIndex, so code that
    // changes the system has to call the slot itself, as setDialogData does.
    connect(m_osCombo, &QComboBox::textActivated, this,
            &OptionsDialog::OperatingSystemComboChanged);
    m_isaCombo = new QComboBox(m_archGroup);
    m_isaCombo->setObjectName("isaCombo");
    m_isaCombo->addItems(m_currentOSInstructionSets);
    // Each box is named by its label, for the keyboard and for assistive tools.
    auto* osLabel = new QLabel("Target operating system", m_archGroup);
    osLabel->setBuddy(m_osCombo);
    auto* isaLabel = new QLabel("Target instruction set", m_archGroup);
    isaLabel->setBuddy(m_isaCombo);
    auto* archLayout = new QVBoxLayout(m_archGroup);
    archLayout->addWidget(m_archCheckBox);
    archLayout->addWidget(osLabel);
    archLayout->addWidget(m_osCombo);
    archLayout->addWidget(isaLabel);
    archLayout->addWidget(m_isaCombo);

    // Kept in the record and the dialog, but not offered.
    m_strippedGroup = new QGroupBox("Stripped LLVM", tab);
    m_strippedCheckBox =
        new QCheckBox("Replace meaningful names with arbitrary ones", m_strippedGroup);
    auto* strippedLayout = new QVBoxLayout(m_strippedGroup);
    strippedLayout->addWidget(m_strippedCheckBox);
    m_strippedGroup->hide();

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(optionsGroup);
    layout->addWidget(m_archGroup);
    layout->addWidget(m_strippedGroup);
    layout->addStretch();
    return tab;
}

QWidget* OptionsDialog::createAdvancedTab() {
    auto* tab = new QWidget;

    // The port fields take what is typed as typed: a port is checked at OK, where one that is no
    // port is refused with its reason, rather than losing a digit or a sign without a word.
    auto* networkGroup = new QGroupBox("Network Settings", tab);
    // Both numbers stand only until setDialogData replaces them with the record's ports.
    m_minPortEdit = new QLineEdit("5010", networkGroup);
    m_minPortEdit->setObjectName("minPortEdit");
    m_maxPortEdit = new QLineEdit("5999", networkGroup);
    m_maxPortEdit->setObjectName("maxPortEdit");
    auto* networkLayout = new QGridLayout(networkGroup);
    // Each field is named by its label, for the keyboard and for assistive tools.
    auto* minPortLabel = new QLabel("Minimum Port:", networkGroup);
    minPortLabel->setBuddy(m_minPortEdit);
    auto* maxPortLabel = new QLabel("Maximum Port:", networkGroup);
    maxPortLabel->setBuddy(m_maxPortEdit);
    networkLayout->addWidget(minPortLabel, 0, 0);
    networkLayout->addWidget(m_minPortEdit, 0, 1);
    networkLayout->addWidget(maxPortLabel, 1, 0);
    networkLayout->addWidget(m_maxPortEdit, 1, 1);

    QGroupBox* androidGroup = m_machines->createAdbGroup(tab);

    auto* saveGroup = new QGroupBox("Automatic Save Session", tab);
    m_autoSaveCheckBox = new QCheckBox("Save current session automatically", saveGroup);
    // Automatic saving belongs to the settings, not to VNOptions: it is read here once and written
    // back by getDialogData.
    m_autoSaveCheckBox->setChecked(m_settings.autoSave);
    auto* saveLayout = new QVBoxLayout(saveGroup);
    saveLayout->addWidget(m_autoSaveCheckBox);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(networkGroup);
    layout->addWidget(androidGroup);
    layout->addWidget(saveGroup);
    layout->addStretch();
    return tab;
}

// Call it before exec. It throws KitError when the record holds ARCH_DEFAULT and the processor has
// none of the known sets; the machine, the ports and what follows them are then not filled in.
void OptionsDialog::setDialogData(const VNOptions& options) {
    // Every step may fire the slots of the widget it changes; the order decides the final state.
    m_machines->showAdbPath();
    m_buildOptionsEdit->setText(QText(options.buildOptions));
    // The slot runs only if this changes the box. When it ticks the box, archCheckBoxChanged
    // selects the processor's best set, which the steps below may replace with the record's.
    m_archCheckBox->setChecked(options.useCurrentArchitecture);

    switch (options.device) {
    case DEVICE_GRAPHICS:
        m_graphicsRadio->setChecked(true);
        break;
    case DEVICE_COPROCESSOR:
        m_coprocessorRadio->setChecked(true);
        break;
    case DEVICE_CPU:
        m_cpuRadio->setChecked(true);
        break;
    default:
        break;
    }

    const QString targetOS = QText(options.targetOS);
    m_osCombo->setCurrentIndex(m_osCombo->findText(targetOS, Qt::MatchExactly));
    // Refills the instruction set box and so drops its selection; the record's instruction set can
    // be selected only after this.
    OperatingSystemComboChanged(targetOS);

    // ARCH_DEFAULT has no entry of its own, so it is shown as the best set of this processor. On a
    // machine with AVX2 a record that came in with ARCH_DEFAULT is therefore read back as
    // ARCH_AVX2.
    const E_ArchOptions arch = options.instructionSet == ARCH_DEFAULT
                                   ? getDefaultSIMDIndex()
                                   : static_cast<E_ArchOptions>(options.instructionSet);
    m_isaCombo->setCurrentIndex(
        m_isaCombo->findText(getInstructionSetArchString(arch), Qt::MatchExactly));

    // Turning to a remote machine can run adb to list devices, and falls back to the local machine
    // if none is found. It also emits remoteChanged, which locks the architecture controls, so it
    // follows the steps that fill them.
    m_machines->choose(options.remoteDevice, QText(options.deviceSerial));

    m_minPortEdit->setText(QString::number(options.minPort));
    m_maxPortEdit->setText(QString::number(options.maxPort));
    m_strippedCheckBox->setChecked(options.strippedLLVM);

    // Comes after the machine is chosen: switching to remote enables the device box and its
    // buttons again, and listing the devices clears the status label, so either line would be
    // undone if it ran earlier.
    if (!options.targetMachineChangeable) {
        m_machines->disableChoice();
        m_statusLabel->setText("Can't change target machine after \"Refresh Kernel(s)\".");
    }
}

// Meant for after the dialog was accepted, since it checks nothing and also writes to the settings
// (the adb path and automatic saving). Fields of the record without a control here, such as
// targetMachineChangeable, keep their values.
void OptionsDialog::getDialogData(VNOptions& options) {
    options.useCurrentArchitecture = m_archCheckBox->isChecked();
    options.buildOptions = Bytes(m_buildOptionsEdit->text());
    options.device = m_deviceIndex;
    options.instructionSet = getInstructionSetArch();
    options.targetOS = Bytes(getTargetOS());
    options.remoteDevice = m_machines->isRemote();
    // Not a number (an empty field) reads as 0.
    options.minPort = PortOf(m_minPortEdit);
    options.maxPort = PortOf(m_maxPortEdit);
    options.strippedLLVM = m_strippedCheckBox->isChecked();
    // A local build clears both fields, so that no serial from an earlier remote choice stays in
    // the record.
    if (options.remoteDevice) {
        options.deviceSerial = Bytes(m_machines->chosenSerial());
        options.remotePlatform = "Android";
    } else {
        options.deviceSerial.clear();
        options.remotePlatform.clear();
    }
    m_machines->keepAdbPath();
    m_settings.autoSave = m_autoSaveCheckBox->isChecked();
}

// An empty result means the port is good. `which` is the word put into the message, "minimum" or
// "maximum".
QString OptionsDialog::portProblem(std::uint32_t port, const QString& which) {
    if (port == 0 || port > kHighestPort) {
        return QStringLiteral("The %1 port must be a number from 1 to %2.")
            .arg(which)
            .arg(kHighestPort);
    }
    return QString();
}

// Reports one problem at a time: the minimum's own, then the maximum's, then their order. 5010 and
// 5999 pass; 5010 and 5010 are refused, because the minimum must be strictly lower.
QString OptionsDialog::portRangeProblem(std::uint32_t minPort, std::uint32_t maxPort) {
    for (const QString& problem : {portProblem(minPort, QStringLiteral("minimum")),
                                   portProblem(maxPort, QStringLiteral("maximum"))}) {
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    if (minPort >= maxPort) {
        return QStringLiteral("The minimum port (%1) must be below the maximum port (%2).")
            .arg(minPort)
            .arg(maxPort);
    }
    return QString();
}

QString OptionsDialog::buildOptionsProblem(const QString& options) {
    const std::string problem = BuildOptionsProblem(Bytes(options));
    if (problem.empty()) {
        return QString();
    }
    return QStringLiteral("The build options cannot be used: %1.").arg(UserText(problem));
}

void OptionsDialog::accept() {
    // What the compiler and the server would refuse is refused here, where it can be mended,
    // rather than at the build or the server's start: the box says why, and the keyboard is put
    // in the field that is wrong. In link mode the ports cannot be edited.
    if (const QString problem = buildOptionsProblem(m_buildOptionsEdit->text());
        !problem.isEmpty()) {
        refuse(1, m_buildOptionsEdit, problem);
        return;
    }
    // setDialogForLink disables this tab, and that state is what tells link mode apart here. The
    // ports then go back as setDialogData put them.
    if (m_tabs->isTabEnabled(2)) {
        const std::uint32_t minPort = PortOf(m_minPortEdit);
        const std::uint32_t maxPort = PortOf(m_maxPortEdit);
        if (const QString problem = portRangeProblem(minPort, maxPort); !problem.isEmpty()) {
            // The maximum gets the keyboard only when it alone is wrong: 5010 and 0 lead to the
            // maximum field, while 0 and 0, or the well-formed but reversed 6000 and 5999, lead to
            // the minimum.
            const bool maximumWrong = portProblem(minPort, QStringLiteral("minimum")).isEmpty() &&
                                      !portProblem(maxPort, QStringLiteral("maximum")).isEmpty();
            refuse(2, maximumWrong ? m_maxPortEdit : m_minPortEdit, problem);
            return;
        }
    }
    QDialog::accept();
}

// The tab is brought forward first, so that the wrong field is in view behind the message. The
// focus waits until the message box has closed, as the box holds the keyboard until then. The
// selected text is replaced by the first key typed.
void OptionsDialog::refuse(int tab, QLineEdit* field, const QString& problem) {
    m_tabs->setCurrentIndex(tab);
    QMessageBox::warning(this, "Warning!", problem, QMessageBox::Ok);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void OptionsDialog::setDialogTitle(const QString& title) {
    setWindowTitle(title);
}

// Hidden controls keep their values, and getDialogData still reads them. Disabling the advanced
// tab also switches off the port check in accept. Nothing here turns the dialog back to its build
// form.
void OptionsDialog::setDialogForLink() {
    m_archCheckBox->hide();
    m_isaCombo->hide();
    m_archGroup->hide();
    m_tabs->setTabEnabled(2, false);
    m_tabs->setTabText(1, "Link Options");
}

// Tested from the newest set down, because a processor with AVX2 also reports the older ones:
// asked in the other order, it would get ARCH_SSE42. With none of them it throws KitError, which
// archCheckBoxChanged catches but setDialogData passes on to its caller.
E_ArchOptions OptionsDialog::getDefaultSIMDIndex() const {
    const CPUDetect& cpu = HostCPU();
    if (cpu.IsFeatureSupported(Utils::CFS_AVX2)) {
        return ARCH_AVX2;
    }
    if (cpu.IsFeatureSupported(Utils::CFS_AVX)) {
        return ARCH_AVX;
    }
    if (cpu.IsFeatureSupported(Utils::CFS_SSE42)) {
        return ARCH_SSE42;
    }
    throw KitError("No default instruction set found");
}

E_ArchOptions OptionsDialog::getInstructionSetArch() const {
    const QString text = m_isaCombo->currentText();
    if (text == kSSE42Text) {
        return ARCH_SSE42;
    }
    if (text == kAVXText) {
        return ARCH_AVX;
    }
    if (text == kAVX2Text) {
        return ARCH_AVX2;
    }
    if (text == kSSSE3Text) {
        return ARCH_SSSE3;
    }
    // Reached when the box has no selection, whose text is empty.
    return ARCH_DEFAULT;
}

QString OptionsDialog::getInstructionSetArchString(E_ArchOptions arch) const {
    switch (arch) {
    case ARCH_SSSE3:
        return kSSSE3Text;
    case ARCH_SSE42:
        return kSSE42Text;
    case ARCH_AVX:
        return kAVXText;
    case ARCH_AVX2:
        return kAVX2Text;
    default:
        // No box lists this text, so looking it up gives -1 and leaves the box without a
        // selection.
        return "Unknown Platform Architecture";
    }
}

// Reduces the box to two answers: whatever is not the Android entry, an empty selection included,
// counts as the current system.
QString OptionsDialog::getTargetOS() const {
    return m_osCombo->currentText() == kAndroidOperatingSystem ? kAndroidOperatingSystem
                                                               : kCurrentOperatingSystem;
}

void OptionsDialog::setCrossPlatformEnabled(bool enabled) {
    m_archCheckBox->setEnabled(enabled);
    if (enabled) {
        // The system box needs no line here, as it follows the check box through
        // archCheckBoxChanged. Enabling does not bring back an earlier choice: after a lock the
        // check box is still ticked, so the instruction set stays disabled until the user clears
        // it.
        m_isaCombo->setEnabled(!m_archCheckBox->isChecked());
    } else {
        // If this ticks the box, archCheckBoxChanged selects the current system and its best set.
        // If it was ticked already no signal comes, so the two boxes are disabled explicitly
        // below.
        m_archCheckBox->setChecked(true);
        m_osCombo->setEnabled(false);
        m_isaCombo->setEnabled(false);
    }
}

void OptionsDialog::archCheckBoxChanged(int /*state*/) {
    const bool useCurrent = m_archCheckBox->isChecked();
    m_osCombo->setEnabled(!useCurrent);
    m_isaCombo->setEnabled(!useCurrent);
    if (!useCurrent) {
        return;
    }
    try {
        // Disabled boxes are still read by getDialogData, so they are moved to the values that
        // "current platform" stands for.
        m_isaCombo->setCurrentIndex(
            m_isaCombo->findText(getInstructionSetArchString(getDefaultSIMDIndex())));
        m_osCombo->setCurrentIndex(m_osCombo->findText(kCurrentOperatingSystem));
    } catch (const KitError& error) {
        // Qt cannot carry an exception through its signal delivery.
        ShowVornakError(error.text());
    }
}

// Runs for a user's choice and from setDialogData. In both cases the former instruction set is
// lost, and a caller that wants a particular one selects it afterwards.
void OptionsDialog::OperatingSystemComboChanged(const QString& text) {
    if (text == kAndroidOperatingSystem) {
        fillInstructionSets(m_androidInstructionSets);
        m_isaCombo->setCurrentIndex(m_isaCombo->findText(kSSE42Text));
    } else {
        fillInstructionSets(m_currentOSInstructionSets);
    }
}

void OptionsDialog::fillInstructionSets(const QStringList& sets) {
    m_isaCombo->clear();
    m_isaCombo->addItems(sets);
    m_isaCombo->setCurrentIndex(0);
}

// One switch makes the radio going off and the one going on both fire toggled, so this can run
// twice. It reads the radios instead of the signal's argument, so the repeat gives the same
// result.
void OptionsDialog::deviceIndexChanged() {
    if (m_cpuRadio->isChecked()) {
        m_deviceIndex = DEVICE_CPU;
        // With a remote machine the architecture stays locked even for the CPU; the picker's
        // remoteChanged unlocks it when the user returns to the local machine.
        if (!m_machines->isRemote()) {
            setCrossPlatformEnabled(true);
        }
    } else if (m_graphicsRadio->isChecked() || m_coprocessorRadio->isChecked()) {
        setCrossPlatformEnabled(false);
        m_deviceIndex = m_graphicsRadio->isChecked() ? DEVICE_GRAPHICS : DEVICE_COPROCESSOR;
    }
}

namespace {

// `options` with each run of white space between words made one blank and none at either end,
// as a shell reads the words: what is quoted or escaped (a blank, a tab or a line end inside a
// quoted value) stays as typed.
QString WithWordsSpacedOnce(const QString& options) {
    QString result;
    QChar quote;
    bool pendingBlank = false;
    for (qsizetype at = 0; at < options.size(); ++at) {
        const QChar c = options[at];
        if (quote.isNull() && c.isSpace()) {
            // The blank is only noted here and written when another character follows, so none is
            // left at the end; with an empty result it is not even noted, so none appears at the
            // start. "  -a   -b " becomes "-a -b".
            pendingBlank = !result.isEmpty();
            continue;
        }
        if (pendingBlank) {
            result += QLatin1Char(' ');
            pendingBlank = false;
        }
        result += c;
        // A backslash takes the next character along unexamined, so an escaped quote neither opens
        // nor closes a value. Inside single quotes a shell reads the backslash as itself, and a
        // backslash at the very end has nothing to take.
        if (c == QLatin1Char('\\') && quote != QLatin1Char('\'') && at + 1 < options.size()) {
            result += options[++at];
        } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
            // Remembers which quote opened, since only the same one closes it: the apostrophe in
            // "it's  on" is plain text there, and both blanks after it stay.
            quote = c;
        } else if (c == quote) {
            quote = QChar();
        }
    }
    return result;
}

} // namespace

void OptionsDialog::launchBuildOptionsDialog() {
    // The window title doubles as the mode flag: the comparison holds only for the exact text that
    // LinkFilesDialog passes to setDialogTitle, so the two strings must change together. The
    // unique_ptr deletes the chooser on return instead of leaving it to its parent.
    const auto chooser =
        std::make_unique<BuildOptionsDialog>(this, windowTitle() == "Linkage Options");
    if (chooser->exec() == QDialog::Accepted) {
        // The choice is added after what was typed, not put in its place. If nothing was chosen,
        // the joining blank is trimmed off again: "-g" stays "-g".
        m_buildOptionsEdit->setText(WithWordsSpacedOnce(m_buildOptionsEdit->text() + " " +
                                                        chooser->getBuildOptionsString()));
    }
}

// More than a getter: it runs adb and waits for it, may fill in the adb path field, and may show
// message boxes.
QStringList OptionsDialog::getAndroidDevices() {
    return m_machines->getAndroidDevices();
}

} // namespace Zavik::OpenCL::Tools
