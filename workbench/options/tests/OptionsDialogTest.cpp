// The options dialog without a remote device: what it shows, the record it gives back, the rules
// that tie device, architecture and operating system together, the port fields, link mode and
// the build-options picker it opens.
#include "options/OptionsDialog.h"
#include "options/BuildOptionsDialog.h"

#include "GuiTestSupport.h"

#include "common/HostQueries.h"
#include "common/KitError.h"
#include "cpudetect/CPUDetect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Zavik::OpenCL::Tools;
using Zavik::OpenCL::Utils::CPUDetect;
using Zavik::OpenCL::Utils::CpuidRegisters;
using Zavik::OpenCL::Utils::CpuidSource;
using namespace optionstest;

namespace {

// Entry texts of the instruction-set box, declared in the order the box lists them: index 0 is
// SSE4.2, 1 is AVX and 2 is AVX2. The index columns of the tables below count on that order.
const QString kSSE42 = "Streaming SIMD Extension 4.2 (SSE4.2)";
const QString kAVX = "Advanced Vector Extension (AVX)";
const QString kAVX2 = "Advanced Vector Extension 2 (AVX2)";

// A processor with the given instruction sets only (SSSE3, SSE4.2, AVX, AVX2 by feature bit).
class FakeCpu : public CpuidSource {
public:
    explicit FakeCpu(std::uint32_t features) : m_features(features) {}
    CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t) const override {
        CpuidRegisters r;
        if (leaf == 0) {
            // The highest basic leaf. A detector that respects this limit would stop short of leaf
            // 7, where AVX2 is reported, if the number were lower.
            r.eax = 7;
        } else if (leaf == 1) {
            // In ECX of leaf 1, bit 9 is SSSE3, bit 20 is SSE4.2 and bit 28 is AVX. AVX brings bit
            // 27 (OSXSAVE) with it, which tells a detector that XCR0 can be read. With the three
            // sets of kUpToAVX the register is 0x18100200.
            r.ecx = (Has(Zavik::OpenCL::Utils::CFS_SSSE3) ? 1u << 9 : 0) |
                    (Has(Zavik::OpenCL::Utils::CFS_SSE42) ? 1u << 20 : 0) |
                    (Has(Zavik::OpenCL::Utils::CFS_AVX) ? (1u << 28) | (1u << 27) : 0);
        } else if (leaf == 7) {
            // AVX2 is bit 5 of EBX in leaf 7.
            r.ebx = Has(Zavik::OpenCL::Utils::CFS_AVX2) ? 1u << 5 : 0;
        }
        return r;
    }
    // The low three bits say that the operating system saves x87, SSE and AVX state, so AVX is not
    // ruled out for want of system support.
    std::uint64_t Xcr0() const override { return 0x7; }

private:
    bool Has(std::uint32_t bit) const { return (m_features & bit) != 0; }
    std::uint32_t m_features;
};

// A host CPU of the test's choosing while it lives; the one before it comes back afterwards.
class ScopedCpu {
public:
    // The CPU in force is saved in m_previous by the initialiser list, before the body overwrites
    // s_current. Objects of this class may be nested, provided they end in the reverse order of
    // their creation.
    explicit ScopedCpu(std::uint32_t features)
        : m_source(features), m_cpu(m_source), m_previous(s_current) {
        Install(&m_cpu);
    }
    // Hands back the saved CPU while m_cpu still exists, so the dialog class is not left with a
    // pointer to a destroyed object. The outermost object hands back null.
    ~ScopedCpu() { Install(m_previous); }

private:
    // Sets both pointers together, so that s_current still names the CPU the dialog class was
    // given and the next ScopedCpu can save it.
    static void Install(const CPUDetect* cpu) {
        s_current = cpu;
        OptionsDialog::setCPUForTesting(cpu);
    }

    static inline const CPUDetect* s_current = nullptr;
    // Must stay declared ahead of m_cpu, which is constructed from it: members are built in
    // declaration order and destroyed in the reverse order.
    FakeCpu m_source;
    CPUDetect m_cpu;
    const CPUDetect* m_previous;
};

// The fixture's host stops at AVX. Its default set is therefore AVX, while AVX2 can still be
// chosen by hand, which lets a test tell a kept choice from a host default.
constexpr std::uint32_t kUpToAVX = Zavik::OpenCL::Utils::CFS_SSSE3 |
                                   Zavik::OpenCL::Utils::CFS_SSE42 | Zavik::OpenCL::Utils::CFS_AVX;

// Each test runs with a fixed CPU, an adb-free program directory, a new modal driver and settings
// of its own, so results depend neither on the real processor nor on the test before.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program directory is shared by the whole process, so a link put there by an earlier
        // test would still be found.
        RemoveAdb();
        // The driver has to exist before a dialog opens a modal window, since such a window holds
        // up the test until something closes it.
        m_driver = std::make_unique<ModalDriver>();
    }

    // Loads the record but does not put the dialog on the screen. Tests that use this alone read
    // the widgets directly and ask isHidden() instead of isVisible(), which would be false
    // throughout.
    std::unique_ptr<OptionsDialog> Show(const VNOptions& options) {
        auto dialog = std::make_unique<OptionsDialog>(nullptr, m_settings);
        dialog->setDialogData(options);
        dialog->setDialogTitle("Options");
        return dialog;
    }

    // A new record's dialog on the screen at its first tab, in link mode when asked: for OK.
    std::unique_ptr<OptionsDialog> ShowForOk(bool link) {
        auto dialog = Show(VNOptions());
        if (link) {
            dialog->setDialogForLink();
        }
        // Starting on the first tab makes a later move to tab 1 or 2 the work of the refused OK.
        dialog->findChild<QTabWidget*>()->setCurrentIndex(0);
        // The dialog must be on the screen because the tests tell a refused OK from an accepted
        // one by whether it is still visible.
        dialog->show();
        // The driver serves all the cases of a test, so boxes recorded for the previous case are
        // dropped before the next one counts its own.
        m_driver->clear();
        return dialog;
    }

    // Reads the record straight from the dialog without pressing OK. The caller may pass a filled
    // record to see which of its old values are overwritten; the caller's own copy stays as it
    // was.
    static VNOptions Accept(OptionsDialog& dialog, VNOptions options = VNOptions()) {
        dialog.getDialogData(options);
        return options;
    }

    static QComboBox* Combo(QWidget* dialog, const char* name) {
        return FindByName<QComboBox>(dialog, name);
    }
    static QLineEdit* Edit(QWidget* dialog, const char* name) {
        return FindByName<QLineEdit>(dialog, name);
    }
    static QCheckBox* ArchBox(QWidget* dialog) {
        return FindByText<QCheckBox>(dialog, "Use current platform architecture");
    }
    static QRadioButton* Radio(QWidget* dialog, const char* text) {
        return FindByText<QRadioButton>(dialog, text);
    }
    // Group boxes have a title() and no text(), so FindByText cannot serve for them. Gives null
    // when no title matches.
    static QGroupBox* Group(QWidget* dialog, const QString& title) {
        for (QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
            if (group->title() == title) {
                return group;
            }
        }
        return nullptr;
    }

    // Declared first, so this CPU is in place before the other members are built and is taken out
    // after they are gone. A ScopedCpu inside a test nests within it.
    ScopedCpu m_cpu{kUpToAVX};
    std::unique_ptr<ModalDriver> m_driver;
    // What a window hands each dialog: the adb path, the autosave switch and the listed devices.
    WorkbenchSettings m_settings;
};

} // namespace

TEST_F(OptionsDialogTest, ShowsItsTabsGroupsAndTexts) {
    m_settings.autoSave = false;
    // No record is loaded here: the expectations below are the state the constructor leaves.
    OptionsDialog dialog(nullptr, m_settings);

    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.width(), 500);
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Device Options");
    EXPECT_EQ(tabs->tabText(1), "Build Options");
    EXPECT_EQ(tabs->tabText(2), "Advanced Options");

    QStringList groups;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    // Both lists are sorted before the comparison, so the order in which the groups were created
    // does not matter, but a missing, extra or doubled title fails.
    QStringList expected = {
        "Target Machine", "OpenCL Device",    "OpenCL Options",  "Target Build Architecture",
        "Stripped LLVM",  "Network Settings", "Android Support", "Automatic Save Session"};
    groups.sort();
    expected.sort();
    EXPECT_EQ(groups, expected);
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        // isHidden() is true for a widget that was hidden itself, not for one whose parent is not
        // shown. Groups on the tabs at the back therefore count as not hidden, although this
        // dialog is never shown.
        EXPECT_EQ(group->isHidden(), group->title() == "Stripped LLVM") << group->title().data();
    }

    // The radio button's text carries the host's name, so the expected text has to be built at run
    // time.
    const QString local = "Local Machine ( " + QString::fromStdString(::getLocalHostName()) + " )";
    ASSERT_NE(Radio(&dialog, local.toLatin1().constData()), nullptr);
    EXPECT_TRUE(Radio(&dialog, local.toLatin1().constData())->isChecked());
    EXPECT_FALSE(Radio(&dialog, "Remote Android Machine:")->isChecked());
    EXPECT_TRUE(Radio(&dialog, "Zavik CPU")->isChecked());
    EXPECT_FALSE(Radio(&dialog, "Zavik(R) Graphics")->isChecked());
    EXPECT_FALSE(Radio(&dialog, "Zavik(R) Quorix Tal(TM) Coprocessor")->isChecked());
    EXPECT_FALSE(Combo(&dialog, "machineCombo")->isEnabled());
    EXPECT_FALSE(FindByName<QPushButton>(&dialog, "refreshButton")->isEnabled());
    EXPECT_FALSE(FindByText<QPushButton>(&dialog, "Setup")->isEnabled());
    EXPECT_EQ(FindByName<QLabel>(&dialog, "statusLabel")->text(), "");

    for (const char* label : {"Target operating system", "Target instruction set", "Minimum Port:",
                              "Maximum Port:", "Android Debug Bridge (adb) Path:"}) {
        EXPECT_NE(FindByText<QLabel>(&dialog, label), nullptr) << label;
    }
    EXPECT_NE(FindByText<QCheckBox>(&dialog, "Replace meaningful names with arbitrary ones"),
              nullptr);
    EXPECT_FALSE(FindByText<QCheckBox>(&dialog, "Save current session automatically")->isChecked());
    // With a single entry in the box, a record that names another system finds nothing to select;
    // the table of corrected records relies on this.
    EXPECT_EQ(Combo(&dialog, "osCombo")->count(), 1);
    EXPECT_EQ(Combo(&dialog, "osCombo")->itemText(0), "Current Operating System");
    QStringList sets;
    for (int i = 0; i < Combo(&dialog, "isaCombo")->count(); ++i) {
        sets << Combo(&dialog, "isaCombo")->itemText(i);
    }
    // AVX2 is listed although the fixture's CPU lacks it, and SSSE3 is not listed although the CPU
    // has it: the list is not cut to what the host can do.
    EXPECT_EQ(sets, (QStringList{kSSE42, kAVX, kAVX2}));
    EXPECT_EQ(Edit(&dialog, "minPortEdit")->text(), "5010");
    EXPECT_EQ(Edit(&dialog, "maxPortEdit")->text(), "5999");
    EXPECT_EQ(FindByName<QPushButton>(&dialog, "buildOptionsButton")->text(), "...");
    EXPECT_EQ(FindByName<QPushButton>(&dialog, "adbPathButton")->text(), "...");
    EXPECT_TRUE(FindByText<QPushButton>(&dialog, "OK")->isDefault());
    EXPECT_NE(FindByText<QPushButton>(&dialog, "Cancel"), nullptr);
}

TEST_F(OptionsDialogTest, GivesBackTheRecordItShowsAndTheSharedSettings) {
    m_settings.adbPath = "/opt/sdk/platform-tools/adb";
    VNOptions shown;
    shown.useCurrentArchitecture = false;
    shown.strippedLLVM = true;
    shown.buildOptions = "-cl-mad-enable  -D N=4";
    // Beyond the fixture's CPU on purpose. Since the current architecture is switched off, the set
    // must come back as AVX2 and not as the host's AVX.
    shown.instructionSet = ARCH_AVX2;
    shown.minPort = 7000;
    shown.maxPort = 7100;
    auto dialog = Show(shown);
    EXPECT_EQ(dialog->windowTitle(), "Options");
    EXPECT_EQ(Edit(dialog.get(), "adbPathEdit")->text(), "/opt/sdk/platform-tools/adb");
    EXPECT_TRUE(Combo(dialog.get(), "isaCombo")->isEnabled());

    Edit(dialog.get(), "adbPathEdit")->setText("/elsewhere/adb");
    FindByText<QCheckBox>(dialog.get(), "Save current session automatically")->setChecked(false);
    // A record left over from a remote device. With the local machine chosen, reading the dialog
    // must blank both remote fields instead of leaving the old serial and platform in place.
    VNOptions stale;
    stale.deviceSerial = "old-serial";
    stale.remotePlatform = "Android";
    const VNOptions back = Accept(*dialog, stale);
    EXPECT_FALSE(back.useCurrentArchitecture);
    EXPECT_TRUE(back.strippedLLVM);
    EXPECT_EQ(back.buildOptions, "-cl-mad-enable  -D N=4");
    EXPECT_EQ(back.instructionSet, ARCH_AVX2);
    EXPECT_EQ(back.device, DEVICE_CPU);
    EXPECT_EQ(back.targetOS, "Current Operating System");
    EXPECT_FALSE(back.remoteDevice);
    EXPECT_EQ(back.deviceSerial, "");
    EXPECT_EQ(back.remotePlatform, "");
    EXPECT_EQ(back.minPort, 7000u);
    EXPECT_EQ(back.maxPort, 7100u);
    // The edited adb path and autosave switch come back through the settings object given to the
    // constructor, once the dialog's data is read.
    EXPECT_EQ(m_settings.adb(), "/elsewhere/adb");
    EXPECT_FALSE(m_settings.autoSave);
}

// Each row loads a record, checks the widgets, then reads the record back. For example, SSSE3
// selects nothing in the box (index -1) and returns as ARCH_DEFAULT, and device 7 returns as the
// CPU. Graphics with SSE4.2 gets the architecture box checked and locked, yet keeps SSE4.2 (index
// 0) instead of taking the host's AVX.
TEST_F(OptionsDialogTest, RecordsTheDialogCannotShowComeBackCorrected) {
    struct Case {
        const char* name;
        int device;
        bool useCurrent;
        int instructionSet;
        const char* targetOS;
        // What the dialog shows.
        bool archChecked, archEnabled, osEnabled, isaEnabled;
        // Qt gives -1 as the index of a combo box with no current entry.
        int isaIndex, osIndex;
        // What it gives back.
        bool backUseCurrent;
        int backDevice, backSet;
    } cases[] = {
        {"graphics", DEVICE_GRAPHICS, false, ARCH_SSE42, "Current Operating System", true, false,
         false, false, 0, 0, true, DEVICE_GRAPHICS, ARCH_SSE42},
        {"coprocessor", DEVICE_COPROCESSOR, false, ARCH_AVX2, "Current Operating System", true,
         false, false, false, 2, 0, true, DEVICE_COPROCESSOR, ARCH_AVX2},
        {"ssse3 is never offered", DEVICE_CPU, false, ARCH_SSSE3, "Current Operating System", false,
         true, true, true, -1, 0, false, DEVICE_CPU, ARCH_DEFAULT},
        {"android os is never offered", DEVICE_CPU, false, ARCH_AVX, "Android Operating System",
         false, true, true, true, 1, -1, false, DEVICE_CPU, ARCH_AVX},
        {"host default", DEVICE_CPU, true, ARCH_DEFAULT, "Current Operating System", true, true,
         false, false, 1, 0, true, DEVICE_CPU, ARCH_AVX},
        {"unknown device", 7, false, ARCH_SSE42, "Current Operating System", false, true, true,
         true, 0, 0, false, DEVICE_CPU, ARCH_SSE42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VNOptions shown;
        shown.device = c.device;
        shown.useCurrentArchitecture = c.useCurrent;
        shown.instructionSet = c.instructionSet;
        shown.targetOS = c.targetOS;
        auto dialog = Show(shown);
        EXPECT_EQ(ArchBox(dialog.get())->isChecked(), c.archChecked);
        EXPECT_EQ(ArchBox(dialog.get())->isEnabled(), c.archEnabled);
        EXPECT_EQ(Combo(dialog.get(), "osCombo")->isEnabled(), c.osEnabled);
        EXPECT_EQ(Combo(dialog.get(), "isaCombo")->isEnabled(), c.isaEnabled);
        EXPECT_EQ(Combo(dialog.get(), "isaCombo")->currentIndex(), c.isaIndex);
        EXPECT_EQ(Combo(dialog.get(), "osCombo")->currentIndex(), c.osIndex);

        const VNOptions back = Accept(*dialog);
        EXPECT_EQ(back.useCurrentArchitecture, c.backUseCurrent);
        EXPECT_EQ(back.device, c.backDevice);
        EXPECT_EQ(back.instructionSet, c.backSet);
        // Holds for the Android row too, where the box has no current entry: the answer does not
        // come from the box's text alone.
        EXPECT_EQ(back.targetOS, "Current Operating System");
    }
}

TEST_F(OptionsDialogTest, DeviceChoiceGovernsTheArchitectureChoice) {
    VNOptions shown;
    shown.useCurrentArchitecture = false;
    shown.instructionSet = ARCH_AVX2;
    auto dialog = Show(shown);
    QCheckBox* arch = ArchBox(dialog.get());
    QComboBox* os = Combo(dialog.get(), "osCombo");
    QComboBox* isa = Combo(dialog.get(), "isaCombo");

    // A device other than the CPU builds for itself only.
    Radio(dialog.get(), "Zavik(R) Graphics")->click();
    EXPECT_TRUE(arch->isChecked());
    EXPECT_FALSE(arch->isEnabled());
    EXPECT_FALSE(os->isEnabled());
    EXPECT_FALSE(isa->isEnabled());
    // The record's AVX2 is gone: checking the box through a click on a device puts the host's AVX
    // in its place, unlike loading a graphics record, which keeps the record's set.
    EXPECT_EQ(isa->currentText(), kAVX) << "the host's default";
    EXPECT_EQ(Accept(*dialog).device, DEVICE_GRAPHICS);

    // Back on the CPU the box is free again; the operating-system box keeps its state.
    Radio(dialog.get(), "Zavik CPU")->click();
    EXPECT_TRUE(arch->isEnabled());
    // The record came with this box unchecked, but the check set by the graphics choice stays. The
    // instruction sets therefore remain locked until the box is clicked below.
    EXPECT_TRUE(arch->isChecked());
    EXPECT_FALSE(isa->isEnabled());
    EXPECT_FALSE(os->isEnabled());
    EXPECT_EQ(Accept(*dialog).device, DEVICE_CPU);

    arch->click();
    EXPECT_TRUE(os->isEnabled());
    EXPECT_TRUE(isa->isEnabled());
    isa->setCurrentIndex(isa->findText(kAVX2));
    EXPECT_EQ(Accept(*dialog).instructionSet, ARCH_AVX2);

    // Choosing the operating system refills the instruction sets with the first one current.
    emit os->textActivated("Current Operating System");
    // The signal is emitted by hand because Qt sends textActivated for a user's choice and not for
    // setCurrentIndex. A count of three shows that the refill replaces the entries instead of
    // adding to them, and the AVX2 chosen above gives way to SSE4.2.
    EXPECT_EQ(isa->count(), 3);
    EXPECT_EQ(isa->currentText(), kSSE42);

    Radio(dialog.get(), "Zavik(R) Quorix Tal(TM) Coprocessor")->click();
    const VNOptions back = Accept(*dialog);
    EXPECT_EQ(back.device, DEVICE_COPROCESSOR);
    EXPECT_TRUE(back.useCurrentArchitecture);
    // SSE4.2 was current before the click, so AVX can only be the host's default, put in when the
    // architecture box was checked.
    EXPECT_EQ(back.instructionSet, ARCH_AVX);
}

TEST_F(OptionsDialogTest, DefaultInstructionSetIsTheBestTheHostOffers) {
    using namespace Zavik::OpenCL::Utils;
    // The last two rows leave out SSSE3 and show that a higher set is accepted without it.
    const struct {
        std::uint32_t features;
        E_ArchOptions arch;
    } cases[] = {
        {CFS_SSSE3 | CFS_SSE42 | CFS_AVX | CFS_AVX2, ARCH_AVX2},
        {CFS_SSE42 | CFS_AVX, ARCH_AVX},
        {CFS_SSE42, ARCH_SSE42},
    };
    for (const auto& c : cases) {
        // Replaces the fixture's CPU for one pass of the loop and is in place before the dialog is
        // built, so it does not matter whether the dialog looks at the CPU on construction or on
        // the call.
        ScopedCpu cpu(c.features);
        EXPECT_EQ(OptionsDialog(nullptr).getDefaultSIMDIndex(), c.arch) << c.features;
    }

    setenv("OCL_CFG_BYPASS_CPU_DETECT", "", 1);
    {
        // This CPU has none of the sets, so the AVX2 expected next cannot come from detection; it
        // is what the bypass answers.
        ScopedCpu bare(0);
        EXPECT_EQ(OptionsDialog(nullptr).getDefaultSIMDIndex(), ARCH_AVX2);
    }
    // The environment belongs to the whole process, so the variable must go before other tests ask
    // for a default. The check above is an EXPECT, which lets a failing run get here as well.
    unsetenv("OCL_CFG_BYPASS_CPU_DETECT");

    OptionsDialog dialog(nullptr);
    // SSSE3 has a text although the box does not offer it; ARCH_DEFAULT and the value 5 share the
    // fallback text.
    EXPECT_EQ(dialog.getInstructionSetArchString(ARCH_SSSE3),
              "Supplemental Streaming SIMD Extensions 3 (SSSE3)");
    EXPECT_EQ(dialog.getInstructionSetArchString(ARCH_DEFAULT), "Unknown Platform Architecture");
    EXPECT_EQ(dialog.getInstructionSetArchString(static_cast<E_ArchOptions>(5)),
              "Unknown Platform Architecture");
}

TEST_F(OptionsDialogTest, HostWithoutADefaultInstructionSetIsReported) {
    // SSE4.2 is the lowest set that can become the default, so a host with SSSE3 alone has none.
    ScopedCpu old(Zavik::OpenCL::Utils::CFS_SSSE3);
    OptionsDialog dialog(nullptr);
    // The inner catch checks the message and throws again, so that EXPECT_THROW can still check
    // the type; without the second throw the assertion would fail.
    EXPECT_THROW(
        try { dialog.getDefaultSIMDIndex(); } catch (const KitError& error) {
            EXPECT_EQ(error.text(), "No default instruction set found");
            throw;
        },
        KitError);

    // Checking the box by hand reaches the error through a slot: reported there, once.
    ArchBox(&dialog)->click();
    // ASSERT stops the test here when no box was recorded, since the next lines read the first
    // one.
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Vornak Error");
    EXPECT_EQ(m_driver->boxes()[0].text, "No default instruction set found");
    EXPECT_EQ(m_driver->boxes()[0].icon, QMessageBox::Critical);

    // Showing a record that asks for the host's default hands the error to the caller.
    VNOptions shown;
    shown.useCurrentArchitecture = false;
    EXPECT_THROW(OptionsDialog(nullptr).setDialogData(shown), KitError);
}

// The port fields keep what is typed: every port up to 65535, and no digit or sign dropped
// without a word. OK refuses a port that is no port, and a range the server cannot take a port
// from ([minimum, maximum) holds none), saying why, with the keyboard in the field that is wrong;
// the dialog stays open on the ports. In link mode the ports cannot be edited and nothing is
// refused.
TEST_F(OptionsDialogTest, PortsAreKeptAsTypedAndRefusedAtTheFieldThatIsWrong) {
    {
        auto dialog = Show(VNOptions());
        QLineEdit* minPort = Edit(dialog.get(), "minPortEdit");
        for (const char* typed : {"65535", "70000", "-80", "8a0x"}) {
            minPort->clear();
            // Typing sends one key press per character, so a validator that drops a letter or a
            // sign would show up here; setText would go past it. The field is cleared first
            // because typed text is added to what it holds.
            QTest::keyClicks(minPort, typed);
            EXPECT_EQ(minPort->text(), typed);
        }
    }
    const char* const minimumField = "minPortEdit";
    const char* const maximumField = "maxPortEdit";
    // Both fields are wrong in the row with 0 and the twenty-digit number, and the minimum is the
    // one reported. That maximum is too large even for 64 bits and must not wrap round into a
    // valid port. The row 7000 to 7001 is the smallest range that can be accepted: it holds port
    // 7000 alone.
    const struct {
        const char* minimum;
        const char* maximum;
        const char* message; // empty: accepted
        const char* wrong;   // the field the keyboard is put in
    } cases[] = {
        {"7000", "5999", "The minimum port (7000) must be below the maximum port (5999).",
         minimumField},
        {"5999", "5999", "The minimum port (5999) must be below the maximum port (5999).",
         minimumField},
        {"", "5999", "The minimum port must be a number from 1 to 65535.", minimumField},
        {"-80", "5999", "The minimum port must be a number from 1 to 65535.", minimumField},
        {"5010", "", "The maximum port must be a number from 1 to 65535.", maximumField},
        {"5010", "70000", "The maximum port must be a number from 1 to 65535.", maximumField},
        {"0", "99999999999999999999", "The minimum port must be a number from 1 to 65535.",
         minimumField},
        {"5010", "65535", "", nullptr},
        {"7000", "7001", "", nullptr},
    };
    for (const bool link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.minimum) + "-" + c.maximum + (link ? " link" : ""));
            auto dialog = ShowForOk(link);
            auto* tabs = dialog->findChild<QTabWidget*>();
            Edit(dialog.get(), "minPortEdit")->setText(c.minimum);
            Edit(dialog.get(), "maxPortEdit")->setText(c.maximum);
            FindByText<QPushButton>(dialog.get(), "OK")->click();
            // Link mode runs the same rows, and there even those with a message must close the
            // dialog without a box.
            const bool refused = !link && *c.message != '\0';
            EXPECT_EQ(dialog->isVisible(), refused);
            EXPECT_EQ(dialog->result() == QDialog::Accepted, !refused);
            if (refused) {
                ASSERT_EQ(m_driver->boxes().size(), 1u);
                EXPECT_EQ(m_driver->boxes()[0].title, "Warning!");
                EXPECT_EQ(m_driver->boxes()[0].text, c.message);
                // Tab 2 holds the port fields; the dialog was opened on tab 0, so the refusal
                // itself must have brought it forward.
                EXPECT_EQ(tabs->currentIndex(), 2);
                // focusWidget() names the child that has the dialog's keyboard focus even when the
                // window is not the active one, so the check does not depend on the window system.
                EXPECT_EQ(dialog->focusWidget(), Edit(dialog.get(), c.wrong));
            } else {
                EXPECT_TRUE(m_driver->boxes().empty());
            }
        }
    }
    // Every port is taken, the highest too.
    auto dialog = Show(VNOptions());
    Edit(dialog.get(), "minPortEdit")->setText("65000");
    Edit(dialog.get(), "maxPortEdit")->setText("65535");
    const VNOptions back = Accept(*dialog);
    EXPECT_EQ(back.minPort, 65000u);
    EXPECT_EQ(back.maxPort, 65535u);
    // The same check a stored range is put to.
    EXPECT_EQ(OptionsDialog::portRangeProblem(5010, 65535), "");
    EXPECT_EQ(OptionsDialog::portRangeProblem(7000, 5999),
              "The minimum port (7000) must be below the maximum port (5999).");
    // Both the range and the order are wrong here: 70000 is above 65535 and also above 5. The
    // range of each port is checked before their order.
    EXPECT_EQ(OptionsDialog::portRangeProblem(70000, 5),
              "The minimum port must be a number from 1 to 65535.");
    EXPECT_EQ(OptionsDialog::portRangeProblem(5010, 65536),
              "The maximum port must be a number from 1 to 65535.");
}

// Build options the compiler refuses before it reads a source (a quote left open, a lone
// backslash at the end, an option missing its value) are refused at OK, with the reason and the
// keyboard in the options field, rather than at the build; the options are kept as typed. In link
// mode too.
TEST_F(OptionsDialogTest, OkRefusesBuildOptionsTheCompilerRefuses) {
    // An open quote and a lone final backslash share one message, as both keep the text from being
    // split into options.
    const std::string unsplit = "The build options cannot be used: a quote is left open or the "
                                "options end in a lone backslash.";
    const struct {
        const char* options;
        std::string refusal; // empty: taken
    } cases[] = {
        {"-DX=abc\\", unsplit},
        {"-DMSG=\"a b", unsplit},
        {"-I 'my dir", unsplit},
        {"-w -D", "The build options cannot be used: argument to '-D' is missing (expected 1 "
                  "value)."},
        {"-DMSG=\"\\\"a b\\\"\" -I 'my dir' -w", ""},
        {"-DX=abc\\\\", ""},
        {"-D -I", ""},
    };
    for (const bool link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.options) + (link ? " link" : ""));
            auto dialog = ShowForOk(link);
            auto* tabs = dialog->findChild<QTabWidget*>();
            QLineEdit* options = Edit(dialog.get(), "buildOptionsEdit");
            options->setText(c.options);
            FindByText<QPushButton>(dialog.get(), "OK")->click();
            // Unlike the port check, this one ignores the link flag: the same rows are refused in
            // both modes.
            EXPECT_EQ(dialog->isVisible(), !c.refusal.empty());
            EXPECT_EQ(options->text(), c.options);
            if (!c.refusal.empty()) {
                ASSERT_EQ(m_driver->boxes().size(), 1u);
                EXPECT_EQ(m_driver->boxes()[0].text.toStdString(), c.refusal);
                // The options field is on tab 1, in link mode as well, where the tab is named
                // differently.
                EXPECT_EQ(tabs->currentIndex(), 1);
                EXPECT_EQ(dialog->focusWidget(), options);
            } else {
                EXPECT_TRUE(m_driver->boxes().empty());
            }
        }
    }
}

TEST_F(OptionsDialogTest, FixedMachineCannotBeChanged) {
    VNOptions shown;
    shown.targetMachineChangeable = false;
    auto dialog = Show(shown);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Radio(dialog.get(), "Remote Android Machine:"), Combo(dialog.get(), "machineCombo"),
             FindByName<QPushButton>(dialog.get(), "refreshButton"),
             FindByText<QPushButton>(dialog.get(), "Setup")}) {
        EXPECT_FALSE(widget->isEnabled());
    }
    for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
        // Found by the start of its text, because the rest is the host's name.
        if (radio->text().startsWith("Local Machine")) {
            EXPECT_FALSE(radio->isEnabled());
        }
    }
    EXPECT_EQ(FindByName<QLabel>(dialog.get(), "statusLabel")->text(),
              "Can't change target machine after \"Refresh Kernel(s)\".");
    // The lock covers the choice of machine; the device on that machine can still be changed.
    EXPECT_TRUE(Radio(dialog.get(), "Zavik(R) Graphics")->isEnabled());
}

TEST_F(OptionsDialogTest, LinkModeHidesTheArchitectureButKeepsTheAdvancedValues) {
    m_settings.adbPath = "/sdk/adb";
    auto dialog = Show(VNOptions());
    dialog->setDialogTitle("Linkage Options");
    dialog->setDialogForLink();
    auto* tabs = dialog->findChild<QTabWidget*>();
    EXPECT_EQ(dialog->windowTitle(), "Linkage Options");
    EXPECT_EQ(tabs->tabText(1), "Link Options");
    EXPECT_TRUE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
    EXPECT_TRUE(Group(dialog.get(), "Target Build Architecture")->isHidden());
    EXPECT_FALSE(Group(dialog.get(), "OpenCL Options")->isHidden());
    // A child of a hidden group does not itself count as hidden, so these two checks show that the
    // box and the list were hidden on their own account.
    EXPECT_TRUE(ArchBox(dialog.get())->isHidden());
    EXPECT_TRUE(Combo(dialog.get(), "isaCombo")->isHidden());

    // The advanced tab is disabled, yet its fields still hold values, and reading the dialog must
    // take them from there. Changing them in code shows that the current contents come back and
    // not the loaded ones.
    Edit(dialog.get(), "maxPortEdit")->setText("6100");
    FindByText<QCheckBox>(dialog.get(), "Save current session automatically")->setChecked(false);
    const VNOptions back = Accept(*dialog);
    EXPECT_EQ(back.maxPort, 6100u);
    EXPECT_EQ(m_settings.adb(), "/sdk/adb");
    EXPECT_FALSE(m_settings.autoSave);
}

TEST_F(OptionsDialogTest, ChosenBuildOptionsJoinTheTypedOnes) {
    // Picks the rows with the given options in the picker and presses "Add >" (or "Cancel").
    const auto pick = [this](QStringList options, const char* button, int* rows = nullptr,
                             QString* first = nullptr) {
        // Must be queued before the button is clicked: the picker is modal, so the click does not
        // return until this function has closed it. Everything is captured by value because the
        // parameters of pick are gone by then; the two pointers must lead to variables that
        // outlive the click.
        m_driver->queue([=](QDialog* picker) {
            auto* table = picker->findChild<QTableWidget*>();
            ASSERT_NE(table, nullptr);
            // Only `rows` is tested for null, so a caller that passes it must pass `first` too.
            if (rows != nullptr) {
                *rows = table->rowCount();
                *first = table->item(0, 0)->text();
            }
            for (int row = 0; row < table->rowCount(); ++row) {
                if (options.contains(table->item(row, 0)->text())) {
                    // Select without Clear adds the row to those already chosen, which a pick of
                    // several options needs; Rows extends the choice to the whole row.
                    table->selectionModel()->select(table->model()->index(row, 0),
                                                    QItemSelectionModel::Select |
                                                        QItemSelectionModel::Rows);
                }
            }
            FindByText<QPushButton>(picker, button)->click();
        });
    };

    VNOptions shown;
    // The blanks at both ends are there to be trimmed when a choice is joined on: the field then
    // reads "-Werror -w".
    shown.buildOptions = "  -Werror  ";
    auto dialog = Show(shown);
    QLineEdit* edit = Edit(dialog.get(), "buildOptionsEdit");
    QPushButton* more = FindByName<QPushButton>(dialog.get(), "buildOptionsButton");

    int rows = 0;
    QString first;
    pick({"-w"}, "Add >", &rows, &first);
    more->click();
    EXPECT_EQ(edit->text(), "-Werror -w");
    EXPECT_EQ(rows, 14);
    EXPECT_EQ(first, "-D <name>");

    pick({"-cl-mad-enable"}, "Cancel");
    more->click();
    // Cancel drops the row that was selected and leaves the text alone.
    EXPECT_EQ(edit->text(), "-Werror -w");

    edit->setText(" -a   -b ");
    pick({}, "Add >");
    more->click();
    // Nothing was chosen, yet "Add >" still tidies the field: the outer blanks go and the three
    // between the options shrink to one.
    EXPECT_EQ(edit->text(), "-a -b");

    // Blanks, tabs and line ends inside a quoted or escaped value are the value's.
    const QString quoted = "-DMSG=\"a  b\" -DT='x\ty\nz' -I /my\\  kernels";
    // Between the options stand a tab with a blank and a run of three blanks, and each must shrink
    // to one blank, while the same characters inside the values stay.
    edit->setText(" -DMSG=\"a  b\"\t -DT='x\ty\nz'   -I /my\\  kernels ");
    pick({"-w"}, "Add >");
    more->click();
    EXPECT_EQ(edit->text(), quoted + " -w");
    edit->setText("-a -b");

    // The title alone switches the picker to the link options, 8 rows instead of 14;
    // setDialogForLink is not called in this test.
    dialog->setDialogTitle("Linkage Options");
    pick({"-create-library", "-cl-opt-disable"}, "Add >", &rows, &first);
    more->click();
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(first, "-create-library");
    EXPECT_EQ(edit->text(), "-a -b -create-library -cl-opt-disable");
    // One title for each of the five clicks on the button, the cancelled one included.
    EXPECT_EQ(m_driver->dialogTitles(), (std::vector<QString>(5, "Select Options")));
}
