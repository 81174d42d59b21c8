// The target-machine half of the options dialog through the simulated adb: where adb is taken
// from, the device listing and what it shows, the choice of a device, and the set-up of a
// device with the exact argument vectors adb receives.
#include "options/OptionsDialog.h"

#include "GuiTestSupport.h"
#include "testing/TextFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;
using namespace optionstest;

namespace {

const char kHeading[] = "List of devices attached\n";
// Entry 0 of the machine box, so the listed devices start at index 1.
const char kPleaseSelect[] = "--Please Select--";

// Every text a label was painted with, in order, without repeats.
class PaintedTexts : public QObject {
public:
    // As an event filter this object sees the label's events first, and Qt drops the filter when
    // the object is destroyed, so a local instance records just for its own lifetime.
    explicit PaintedTexts(QLabel* label) : m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Just the last text is compared: painting a, a, b, a gives a, b, a. Repaints of one text
        // count once, and a text that comes back later is recorded again.
        if (event->type() == QEvent::Paint &&
            (texts.isEmpty() || texts.back() != m_label->text())) {
            texts << m_label->text();
        }
        return false;
    }
    QStringList texts;

private:
    QLabel* m_label;
};

// Steers the simulated adb through SIM_ADB_ variables and files in a directory of the test's own.
// A test writes the listing with List, works a dialog through its widgets, then reads adb's side
// from AdbRuns and the user's side from the boxes m_driver has seen. The environment belongs to
// the whole process, so SetUp has to set the paths again for each test.
class AndroidDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("android");
        m_log = m_dir + "/adb.log";
        m_listing = m_dir + "/listing.txt";
        m_device = m_dir + "/device";
        setenv("SIM_ADB_LOG", m_log.c_str(), 1);
        setenv("SIM_ADB_ROOT", m_device.c_str(), 1);
        setenv("SIM_ADB_DEVICES", m_listing.c_str(), 1);
        // An earlier test may have left a failure switch on, and TearDown does not touch the
        // environment; without this its failures would carry over into the next test.
        for (const char* name : {"SIM_ADB_EXIT", "SIM_ADB_FAIL_MATCH", "SIM_ADB_SIGNAL"}) {
            unsetenv(name);
        }
        m_adb = QString::fromStdString(InstallAdb());
        // The set-up takes the programs to push from this directory beside the test program's own,
        // outside m_dir, which is why TearDown removes it separately.
        m_preinstall =
            QCoreApplication::applicationDirPath().toStdString() + "/../android-preinstall/";
        for (const char* program : {"ryx32", "VNServer32", "llvm-dis", "qelmor"}) {
            WriteFile(m_preinstall + program, std::string("device program ") + program);
        }
        m_driver = std::make_unique<ModalDriver>();
    }

    void TearDown() override {
        m_driver.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        fs::remove_all(m_preinstall, ec);
    }

    // Takes lines without the last newline, such as "a1\tdevice\nb2\tdevice". A new call replaces
    // the listing, and a dialog notices at its next devices run.
    void List(const std::string& lines) { WriteFile(m_listing, kHeading + lines + "\n"); }

    // One entry per adb run, oldest first, with the arguments parted by tabs, as in
    // "-s\temulator-5556\tpush". The log grows through a test, so the size counts the runs since
    // the log was last removed.
    std::vector<std::string> AdbRuns() const {
        std::vector<std::string> runs;
        std::istringstream in(ReadFile(m_log));
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }

    // Dialogs work on m_settings itself, not on a copy, so the device list one of them fetched is
    // there for the next.
    std::unique_ptr<OptionsDialog> Dialog() {
        return std::make_unique<OptionsDialog>(nullptr, m_settings);
    }

    static QRadioButton* Remote(QWidget* dialog) {
        return FindByText<QRadioButton>(dialog, "Remote Android Machine:");
    }
    static QRadioButton* Local(QWidget* dialog) {
        for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text().startsWith("Local Machine ( ")) {
                return radio;
            }
        }
        return nullptr;
    }
    static QComboBox* Machines(QWidget* dialog) {
        return FindByName<QComboBox>(dialog, "machineCombo");
    }
    static QPushButton* Setup(QWidget* dialog) { return FindByText<QPushButton>(dialog, "Setup"); }
    static QStringList Items(QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        return items;
    }

    // m_preinstall ends in a slash and takes a file name directly; the other directories need one
    // put between.
    std::string m_dir, m_log, m_listing, m_device, m_preinstall;
    QString m_adb;
    std::unique_ptr<ModalDriver> m_driver;
    // What a window hands each dialog: the adb path, the autosave switch and the listed devices.
    WorkbenchSettings m_settings;
};

} // namespace

TEST_F(AndroidDevicesTest, TheUsersAdbWinsAndTheSearchPathIsTheFallback) {
    // The user's adb logs elsewhere, so that the runs show which adb the listing went through.
    const std::string users = m_dir + "/sdk/adb";
    // SIM_ADB_LOG changes for this one adb alone, so the fixture's value still holds for the
    // others. The quoted $@ passes each argument on whole, and exec makes adb's exit status the
    // script's own.
    WriteFile(users,
              "#!/bin/sh\nSIM_ADB_LOG=" + m_dir + "/users.log exec " SIM_ADB_PATH " \"$@\"\n");
    fs::permissions(users, fs::perms::owner_all);
    List("emulator-5554\tdevice");

    m_settings.adbPath = QString::fromStdString(users);
    auto dialog = Dialog();
    EXPECT_EQ(m_settings.adb(), QString::fromStdString(users));
    dialog->setDialogData(VNOptions());
    EXPECT_EQ(FindByName<QLineEdit>(dialog.get(), "adbPathEdit")->text(),
              QString::fromStdString(users));
    Remote(dialog.get())->click();
    EXPECT_EQ(m_settings.remoteDevices, QStringList{"emulator-5554"});
    EXPECT_EQ(ReadFile(m_dir + "/users.log"), "devices\n");
    EXPECT_TRUE(AdbRuns().empty());
    EXPECT_EQ(m_settings.adb(), QString::fromStdString(users));

    // Without a path of the user's, the one on the search path is shown and used, and not taken
    // for the user's choice: a dialog accepted as it came sets no adb path.
    m_settings.adbPath.clear();
    // A held list is shown without a call to adb, so it has to go before the next click on Remote
    // can show which adb runs.
    m_settings.remoteDevices.clear();
    auto second = Dialog();
    second->setDialogData(VNOptions());
    EXPECT_EQ(FindByName<QLineEdit>(second.get(), "adbPathEdit")->text(), m_adb);
    VNOptions unchanged;
    second->getDialogData(unchanged);
    EXPECT_EQ(m_settings.adbPath, "");
    EXPECT_EQ(m_settings.adb(), m_adb);
    // A set path that names no file gives way to the search path when devices are listed.
    m_settings.adbPath = QString::fromStdString(m_dir + "/gone/adb");
    second->setDialogData(VNOptions());
    Remote(second.get())->click();
    EXPECT_EQ(AdbRuns(), std::vector<std::string>{"devices"});
    EXPECT_EQ(FindByName<QLineEdit>(second.get(), "adbPathEdit")->text(), m_adb);
    // Kept once the dialog is accepted.
    VNOptions accepted;
    second->getDialogData(accepted);
    EXPECT_EQ(m_settings.adb(), m_adb);

    // Nothing anywhere: the path known before stays.
    RemoveAdb();
    m_settings.adbPath = "/from/settings/adb";
    // The dialog is gone at the end of the statement, without setDialogData or getDialogData, so
    // this checks what its construction alone does to the stored path.
    Dialog();
    EXPECT_EQ(m_settings.adb(), "/from/settings/adb");
}

TEST_F(AndroidDevicesTest, OnlineDevicesAreListedAndOfflineOnesReported) {
    // One line for each kind of state: "device" is listed, "offline" goes into the warning, and
    // "unauthorized" is in neither here, though it is named when no device is online, as
    // WithoutAdbOrDevicesTheLocalMachineStays shows.
    List("emulator-5554\tdevice\n0123456789ABCDEF\toffline\nZX1G22\tunauthorized");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    Remote(dialog.get())->click();

    EXPECT_EQ(AdbRuns(), std::vector<std::string>{"devices"});
    EXPECT_EQ(m_settings.remoteDevices, QStringList{"emulator-5554"});
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Warning!");
    EXPECT_EQ(m_driver->boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(m_driver->boxes()[0].text, "Some machines are offline:\n0123456789ABCDEF\toffline\n"
                                         "\nTry to refresh the list in a few seconds");
    EXPECT_EQ(FindByName<QLabel>(dialog.get(), "statusLabel")->text(), "");

    // A single device is chosen at once and can be set up; the CPU build follows the device.
    QComboBox* machines = Machines(dialog.get());
    EXPECT_EQ(Items(machines), (QStringList{kPleaseSelect, "emulator-5554"}));
    EXPECT_EQ(machines->currentIndex(), 1);
    EXPECT_TRUE(machines->isEnabled());
    EXPECT_TRUE(FindByName<QPushButton>(dialog.get(), "refreshButton")->isEnabled());
    EXPECT_TRUE(Setup(dialog.get())->isEnabled());
    auto* arch = FindByText<QCheckBox>(dialog.get(), "Use current platform architecture");
    EXPECT_TRUE(arch->isChecked());
    // Ticked and locked: while a device is the target the user cannot turn it off, and going back
    // to Local below frees it.
    EXPECT_FALSE(arch->isEnabled());

    VNOptions back;
    dialog->getDialogData(back);
    EXPECT_TRUE(back.remoteDevice);
    EXPECT_EQ(back.deviceSerial, "emulator-5554");
    EXPECT_EQ(back.remotePlatform, "Android");
    // The adb the dialog found by itself served, and is still no choice of the user's.
    EXPECT_EQ(m_settings.adbPath, "");
    EXPECT_EQ(m_settings.adb(), m_adb);

    // Back on this machine the device choices close and the record forgets the device.
    Local(dialog.get())->click();
    EXPECT_FALSE(machines->isEnabled());
    EXPECT_FALSE(Setup(dialog.get())->isEnabled());
    EXPECT_TRUE(arch->isEnabled());
    // back still holds the device from the first call, so the empty fields show that getDialogData
    // clears them and does not merely skip them.
    dialog->getDialogData(back);
    EXPECT_FALSE(back.remoteDevice);
    EXPECT_EQ(back.deviceSerial, "");
    EXPECT_EQ(back.remotePlatform, "");
}

TEST_F(AndroidDevicesTest, TheMachineBoxShowsWholeSerials) {
    List("emulator-5554\tdevice\n0123456789ABCDEF\tdevice");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    // The box gets its real width only in a shown dialog, and the events below let the layout
    // settle before the items are measured.
    dialog->show();
    Remote(dialog.get())->click();
    QComboBox* machines = Machines(dialog.get());
    machines->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(workbenchtest::CutItems(*machines), QStringList());
    workbenchtest::KeepPicture(*dialog, "options-machine-box.png");
}

TEST_F(AndroidDevicesTest, SeveralDevicesWaitForAChoice) {
    List("emulator-5554\tdevice\nemulator-5556\tdevice");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    Remote(dialog.get())->click();
    EXPECT_TRUE(m_driver->boxes().empty());
    EXPECT_EQ(Machines(dialog.get())->currentText(), kPleaseSelect);
    // On the untouched prompt Setup is enabled, yet a click on it starts no adb run and opens no
    // box: the one run in the log is the listing.
    EXPECT_TRUE(Setup(dialog.get())->isEnabled());

    Setup(dialog.get())->click();
    EXPECT_EQ(AdbRuns(), std::vector<std::string>{"devices"});
    EXPECT_TRUE(m_driver->boxes().empty());

    VNOptions back;
    dialog->getDialogData(back);
    // With no device picked the record gets the prompt's own text as its serial, so a reader of
    // deviceSerial has to know that value too.
    EXPECT_EQ(back.deviceSerial, kPleaseSelect);

    Machines(dialog.get())->setCurrentIndex(2);
    EXPECT_TRUE(Setup(dialog.get())->isEnabled());
    Machines(dialog.get())->setCurrentIndex(0);
    EXPECT_FALSE(Setup(dialog.get())->isEnabled());
}

TEST_F(AndroidDevicesTest, TheLastChosenDeviceComesBackWithoutAskingAdbAgain) {
    List("a1\tdevice\nb2\tdevice\nc3\tdevice");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    Remote(dialog.get())->click();
    QComboBox* machines = Machines(dialog.get());
    for (int i = 0; i < 3; ++i) {
        // Three steps down go from the prompt over a1 and b2 to c3. A key press makes QComboBox
        // emit activated as a user's choice does, which setCurrentIndex would not.
        QTest::keyClick(machines, Qt::Key_Down);
    }
    ASSERT_EQ(machines->currentText(), "c3");

    Local(dialog.get())->click();
    Remote(dialog.get())->click();
    EXPECT_EQ(machines->currentText(), "c3");
    EXPECT_EQ(AdbRuns().size(), 1u);

    // A later dialog shows the list already held; the refresh button asks adb again.
    List("d4\tdevice");
    auto later = Dialog();
    later->setDialogData(VNOptions());
    Remote(later.get())->click();
    EXPECT_EQ(Items(Machines(later.get())), (QStringList{kPleaseSelect, "a1", "b2", "c3"}));
    EXPECT_EQ(Machines(later.get())->currentText(), kPleaseSelect);
    EXPECT_EQ(AdbRuns().size(), 1u);
    FindByName<QPushButton>(later.get(), "refreshButton")->click();
    EXPECT_EQ(AdbRuns().size(), 2u);
    EXPECT_EQ(m_settings.remoteDevices, QStringList{"d4"});
    EXPECT_EQ(Items(Machines(later.get())), (QStringList{kPleaseSelect, "d4"}));
}

TEST_F(AndroidDevicesTest, ARecordOnADeviceShowsThatDevice) {
    List("a1\tdevice\nb2\tdevice");
    const struct {
        const char* serial;
        const char* shown;
    } cases[] = {{"b2", "b2"}, {"gone", kPleaseSelect}};
    for (const auto& c : cases) {
        VNOptions options;
        options.remoteDevice = true;
        options.deviceSerial = c.serial;
        options.remotePlatform = "Android";
        auto dialog = Dialog();
        // No click is needed: a record with remoteDevice set makes setDialogData switch to Remote
        // and fill the box.
        dialog->setDialogData(options);
        EXPECT_TRUE(Remote(dialog.get())->isChecked()) << c.serial;
        EXPECT_EQ(Machines(dialog.get())->currentText(), c.shown) << c.serial;
    }
}

TEST_F(AndroidDevicesTest, WithoutAdbOrDevicesTheLocalMachineStays) {
    const QString noAdb = "Remote development requires Android Debug Bridge (adb) to be "
                          "installed.\nCould not find 'adb'.\nPlease specify path to adb "
                          "executable in \"Advanced Options\" tab.";
    const QString noDevice =
        "Could not find any remote device.\nPlease connect a device or start an emulator.";
    const struct {
        const char* name;
        bool adbOnPath;
        const char* knownPath;
        std::string listing;
        std::vector<QString> errors;
        size_t adbRuns;
    } cases[] = {
        {"no adb at all", false, "", "", {noAdb}, 0},
        {"known path gone", false, "/gone/adb", "", {noAdb, noDevice}, 0},
        {"no device", true, "", "", {noDevice}, 1},
        // Devices that are there but not online are named with the state adb gives them.
        {"not authorized",
         true,
         "",
         "emulator-5554\tunauthorized\nR58M\tno permissions",
         {noDevice + "\n\nadb reports the device emulator-5554 as \"unauthorized\"\nadb reports "
                     "the device R58M as \"no permissions\""},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The log and the driver's boxes pile up within a test, so both are emptied to count each
        // case by itself.
        fs::remove(m_log, ec);
        List(c.listing);
        if (c.adbOnPath) {
            InstallAdb();
        } else {
            RemoveAdb();
        }
        m_settings.adbPath = c.knownPath;
        m_driver->clear();
        auto dialog = Dialog();
        dialog->setDialogData(VNOptions());
        Remote(dialog.get())->click();

        std::vector<QString> errors;
        for (const SeenBox& box : m_driver->boxes()) {
            EXPECT_EQ(box.title, "Error");
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            errors.push_back(box.text);
        }
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(AdbRuns().size(), c.adbRuns);
        EXPECT_TRUE(Local(dialog.get())->isChecked());
        EXPECT_FALSE(Machines(dialog.get())->isEnabled());
        EXPECT_FALSE(Setup(dialog.get())->isEnabled());
    }
}

TEST_F(AndroidDevicesTest, TheEditedPathServesWhenNoAdbIsOnTheSearchPath) {
    RemoveAdb();
    const std::string elsewhere = m_dir + "/sdk/adb";
    fs::create_directories(m_dir + "/sdk");
    fs::create_symlink(SIM_ADB_PATH, elsewhere);
    List("emulator-5554\tdevice");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    FindByName<QLineEdit>(dialog.get(), "adbPathEdit")->setText(QString::fromStdString(elsewhere));
    Remote(dialog.get())->click();
    EXPECT_EQ(m_settings.remoteDevices, QStringList{"emulator-5554"});
    VNOptions accepted;
    // This path came from the user's edit, so accepting stores it, unlike an adb the dialog found
    // by itself.
    dialog->getDialogData(accepted);
    EXPECT_EQ(m_settings.adb(), QString::fromStdString(elsewhere));
}

TEST_F(AndroidDevicesTest, CancelKeepsTheAdbPathTheListingAndTheSetupRanWith) {
    List("emulator-5554\tdevice");
    // The typed adb logs elsewhere, so that the runs show which adb served.
    const std::string typed = m_dir + "/sdk/adb";
    WriteFile(typed,
              "#!/bin/sh\nSIM_ADB_LOG=" + m_dir + "/typed.log exec " SIM_ADB_PATH " \"$@\"\n");
    fs::permissions(typed, fs::perms::owner_all);
    m_settings.adbPath = QString::fromStdString(m_adb.toStdString());
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    QLineEdit* edit = FindByName<QLineEdit>(dialog.get(), "adbPathEdit");
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(typed));
    Remote(dialog.get())->click();
    Setup(dialog.get())->click();
    // The listing and the set-up ran with the typed adb,
    const std::string runs = ReadFile(m_dir + "/typed.log");
    EXPECT_EQ(runs.substr(0, 8), "devices\n");
    EXPECT_NE(runs.find("mkdir -p /data/tmp/"), std::string::npos) << runs;
    EXPECT_TRUE(AdbRuns().empty());
    // and Cancel leaves the stored one as it was.
    FindByText<QPushButton>(dialog.get(), "Cancel")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(m_settings.adb(), m_adb);
}

TEST_F(AndroidDevicesTest, ACrashedListingListsNothingAndWarnsOfNothing) {
    // An online and an offline device are both in the listing, so using any of the crashed run's
    // output would show, as a listed serial or as a warning.
    List("emulator-5554\tdevice\nold\toffline");
    // The match selects the run whose arguments hold "devices", and the signal ends it by signal 9
    // instead of a normal exit.
    setenv("SIM_ADB_FAIL_MATCH", "devices", 1);
    setenv("SIM_ADB_SIGNAL", "9", 1);
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    EXPECT_TRUE(dialog->getAndroidDevices().isEmpty());
    EXPECT_TRUE(m_driver->boxes().empty());
    EXPECT_EQ(AdbRuns(), std::vector<std::string>{"devices"});
}

TEST_F(AndroidDevicesTest, SetupPushesTheFourProgramsAndPreparesTheDevice) {
    List("a1\tdevice\nemulator-5556\tdevice");
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    dialog->show();
    Remote(dialog.get())->click();
    // Index 2 is emulator-5556, behind the prompt and a1, so the serial in the runs must come from
    // the choice and not from the first device.
    Machines(dialog.get())->setCurrentIndex(2);
    QLabel* status = FindByName<QLabel>(dialog.get(), "statusLabel");
    // Watching has to begin before the click, because the set-up runs to its end inside it; the
    // dialog was shown since a hidden label is never painted.
    PaintedTexts painted(status);
    Setup(dialog.get())->click();

    const std::string src = m_preinstall;
    const std::string tools = "/data/zavik/OpenCL/tools/";
    std::vector<std::string> expected = {"devices"};
    for (const char* program : {"ryx32", "VNServer32", "llvm-dis", "qelmor"}) {
        expected.push_back("-s\temulator-5556\tpush\t" + src + program + "\t" + tools + program);
    }
    // Tabs part the arguments in the log: the cd with chmod 755 is a single one, with its trailing
    // space, and each program name is another. The pushes come first because chmod needs the files
    // in place.
    expected.push_back("-s\temulator-5556\tshell\tcd /data/zavik/OpenCL/tools/; chmod 755 "
                       "\tryx32\tVNServer32\tllvm-dis\tqelmor");
    expected.push_back("-s\temulator-5556\tshell\tmkdir -p /data/tmp/ ");
    EXPECT_EQ(AdbRuns(), expected);
    for (const char* program : {"ryx32", "VNServer32", "llvm-dis", "qelmor"}) {
        EXPECT_EQ(ReadFile(m_device + tools + program), std::string("device program ") + program);
    }

    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Success!");
    EXPECT_EQ(m_driver->boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(m_driver->boxes()[0].text, "emulator-5556 is ready for use.");
    EXPECT_EQ(status->text(), "");
    // Override cursors stack up for the whole application, so one left behind would cover its
    // windows and reach the tests after this.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Clearing the label merely schedules a repaint; this lets the empty text be painted and so
    // recorded.
    QCoreApplication::processEvents();
    // With k of 4 programs pushed the label shows k * 100 / 4, so 0, 25, 50 and 75; after the
    // fourth it goes blank without a 100.
    EXPECT_EQ(painted.texts, (QStringList{"Working...Pushing files 0% complete.",
                                          "Working...Pushing files 25% complete.",
                                          "Working...Pushing files 50% complete.",
                                          "Working...Pushing files 75% complete.", ""}));
}

TEST_F(AndroidDevicesTest, AFailedPushEndsTheSetup) {
    List("emulator-5554\tdevice");
    setenv("SIM_ADB_FAIL_MATCH", "VNServer32", 1);
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    Remote(dialog.get())->click();
    Setup(dialog.get())->click();

    const std::vector<std::string> runs = AdbRuns();
    // The listing, the push of ryx32 and the failed push: nothing after it runs, neither the other
    // two pushes nor chmod and mkdir.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[1].find("\tpush\t"), std::string::npos);
    EXPECT_NE(runs[2].find("VNServer32"), std::string::npos);
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Warning!");
    EXPECT_EQ(m_driver->boxes()[0].text, "Failed to push file VNServer32 to remote machine\n"
                                         "Please run 'Android_Setup' script manually");
    EXPECT_EQ(FindByName<QLabel>(dialog.get(), "statusLabel")->text(), "");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // An adb that cannot be started fails the first push, and the box says why.
    unsetenv("SIM_ADB_FAIL_MATCH");
    m_driver->clear();
    FindByName<QLineEdit>(dialog.get(), "adbPathEdit")
        ->setText(QString::fromStdString(m_dir + "/missing/adb"));
    // Setup uses the path in the edit as it stands, even with no file there, whereas the listing
    // gives way to the search path when a set path names none. The device is still chosen, so a
    // click is enough to try again.
    Setup(dialog.get())->click();
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].text,
              QString::fromStdString("Failed to push file ryx32 to remote machine\n"
                                     "Please run 'Android_Setup' script manually\n"
                                     "adb could not be started (" +
                                     m_dir + "/missing/adb: No such file or directory)"));

    // A program missing beside the kit is named.
    FindByName<QLineEdit>(dialog.get(), "adbPathEdit")->setText(m_adb);
    fs::remove(m_preinstall + "VNServer32");
    m_driver->clear();
    Setup(dialog.get())->click();
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    // m_preinstall contains "/../" and the box shows the path resolved:
    // /kit/tests/../android-preinstall/VNServer32 reads /kit/android-preinstall/VNServer32.
    EXPECT_EQ(m_driver->boxes()[0].text,
              "Failed to push file VNServer32 to remote machine\nThe file " +
                  QDir::cleanPath(QString::fromStdString(m_preinstall + "VNServer32")) +
                  " is missing.");
}

// A device that refuses a program (its tools directory is not the shell user's to write): the
// box keeps its words and adds adb's own line, which names the cause.
TEST_F(AndroidDevicesTest, ARefusedPushShowsWhatAdbSaid) {
    const std::string device = m_dir + "/sim-device";
    fs::create_directories(device + "/fs/data/zavik/OpenCL/tools");
    WriteFile(device + "/readonly", "/data/zavik/OpenCL/tools\n");
    // No listing is written in this test; with this variable set the simulated adb reports
    // emulator-5554 by itself.
    setenv("SIM_ADB_DEVICE", device.c_str(), 1);
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    Remote(dialog.get())->click();
    ASSERT_EQ(Machines(dialog.get())->currentText(), "emulator-5554");
    Setup(dialog.get())->click();
    // SetUp does not reset this variable, so the test takes it back itself, ahead of the ASSERT
    // below, which would return at once on failure.
    unsetenv("SIM_ADB_DEVICE");
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Warning!");
    EXPECT_EQ(m_driver->boxes()[0].text,
              QString::fromStdString("Failed to push file ryx32 to remote machine\n"
                                     "Please run 'Android_Setup' script manually\n"
                                     "adb: error: failed to copy '" +
                                     m_preinstall +
                                     "ryx32' to "
                                     "'/data/zavik/OpenCL/tools/ryx32': remote "
                                     "couldn't create file: Permission denied"));
    EXPECT_FALSE(fs::exists(device + "/fs/data/zavik/OpenCL/tools/ryx32"));
}

TEST_F(AndroidDevicesTest, TheAdbPathCanBeChosenByHand) {
    auto dialog = Dialog();
    dialog->setDialogData(VNOptions());
    QLineEdit* edit = FindByName<QLineEdit>(dialog.get(), "adbPathEdit");
    QPushButton* browse = FindByName<QPushButton>(dialog.get(), "adbPathButton");
    const std::string sdk = m_dir + "/sdk/platform-tools/";
    // Both files are alike but for their name, so the name alone decides which one is accepted.
    WriteFile(sdk + "adb", "");
    WriteFile(sdk + "fastboot", "");

    QString title;
    // Answers are queued ahead because click returns only after the modal file dialog has closed.
    m_driver->queueFiles({QString::fromStdString(sdk + "adb")}, &title);
    browse->click();
    EXPECT_EQ(title, "Get 'adb' Path");
    EXPECT_EQ(edit->text(), QString::fromStdString(sdk + "adb"));

    m_driver->queueFiles({QString::fromStdString(sdk + "fastboot")});
    browse->click();
    EXPECT_EQ(edit->text(), QString::fromStdString(sdk + "adb"));
    ASSERT_EQ(m_driver->boxes().size(), 1u);
    EXPECT_EQ(m_driver->boxes()[0].title, "Warning!");
    EXPECT_EQ(m_driver->boxes()[0].text,
              "\"" + QString::fromStdString(sdk) +
                  "fastboot\" does not point to 'adb' executable.\nPlease try again.");

    // No file chosen, as on cancelling: the path stays and no box is added to the one from
    // fastboot.
    m_driver->queueFiles({});
    browse->click();
    EXPECT_EQ(edit->text(), QString::fromStdString(sdk + "adb"));
    EXPECT_EQ(m_driver->boxes().size(), 1u);
    // All three queued answers were used, so each click did ask for a file.
    EXPECT_EQ(m_driver->pendingHandlers(), 0u);
}
