// The analysis panel as a form, before any server: its widgets, texts and defaults, the size
// fields' validators and Auto switches, their session text, the table operations, the Deep
// Analysis answer and the refusals of Analyze that need no server.
#include "analysis/AnalyzerPanelView.h"
#include "analysis/KernelAnalyzerFacade.h"

#include "common/KitError.h"
#include "testing/ModalDriver.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QValidator>

#include <gtest/gtest.h>

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;

namespace {

// Reads the header texts from left to right, so a comparison with a list checks the order of the
// columns as well as their words. Each column needs a header item: Qt gives null for one that was
// never set, and the text is read from it without a check.
QStringList headers(const QTableWidget* table) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out << table->horizontalHeaderItem(c)->text();
    }
    return out;
}

// Titles come in tab order, so a moved tab fails a comparison just as a renamed one does.
QStringList tabTitles(const QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) {
        out << tabs->tabText(i);
    }
    return out;
}

// Asks the validator directly instead of typing into the field, so the field keeps its own text.
// The text is taken by value because Qt's validate() takes a modifiable string and cursor position
// and may rewrite both. The field must have a validator, as a missing one would be a null pointer
// here.
QValidator::State check(QLineEdit* field, QString text) {
    int position = 0;
    return field->validator()->validate(text, position);
}

} // namespace

TEST(PanelForm, FreshPanelShowsItsTextsAndDefaults) {
    KernelAnalyzerFacade panel(nullptr);
    EXPECT_EQ(panel.view().kernelComboBox()->count(), 0);
    EXPECT_EQ(panel.view().refreshButton()->text(), "Refresh kernel(s)");
    EXPECT_EQ(panel.view().analyzeButton()->text(), "Analyze");
    EXPECT_EQ(panel.view().deepAnalysisButton()->text(), "Deep Analysis");
    // An accessible name equal to the caption lets a screen reader announce each button with the
    // words seen on it.
    for (QPushButton* button : {panel.view().refreshButton(), panel.view().analyzeButton(),
                                panel.view().deepAnalysisButton()}) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->accessibleName(), button->text());
    }
    EXPECT_EQ(
        tabTitles(panel.view().mainTabs()),
        (QStringList{"Assign Parameters", "Analysis Results", "Deep Kernel Analysis Results"}));
    EXPECT_EQ(panel.view().mainTabs()->currentIndex(), 0);
    EXPECT_EQ(tabTitles(panel.view().resultsTabs()),
              (QStringList{"Execution Statistics", "Execution Iteration Times (ms)",
                           "Variable Handling"}));
    EXPECT_EQ(panel.view().resultsTabs()->tabPosition(), QTabWidget::South);

    EXPECT_EQ(headers(panel.view().argumentsTable()),
              (QStringList{"Arg #", "Memory Space", "Access Quailifier", "Data Type", "Name",
                           "Assigned Variable"}));
    EXPECT_EQ(headers(panel.view().statisticsTable()),
              (QStringList{"Measurement", "Total", "Queue", "Submit", "Execution"}));
    EXPECT_EQ(headers(panel.view().iterationTable()),
              (QStringList{"Iteration #", "Total", "Queue", "Submit", "Execution"}));
    EXPECT_EQ(headers(panel.view().variableTimesTable()),
              (QStringList{"Name", "Read Time", "Read Back Time", "Input/Output"}));
    for (QTableWidget* table : {panel.view().argumentsTable(), panel.view().statisticsTable(),
                                panel.view().iterationTable(), panel.view().variableTimesTable()}) {
        EXPECT_EQ(table->rowCount(), 0);
    }
    // Without edit triggers neither a double click nor a key opens Qt's own cell editor. Whole
    // rows are selected here, single cells in the iteration table.
    EXPECT_EQ(panel.view().argumentsTable()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(panel.view().argumentsTable()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(panel.view().iterationTable()->selectionBehavior(), QAbstractItemView::SelectItems);

    // The index d stands for X, Y and Z in that order, for the global and local fields and for the
    // Auto buttons alike.
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(panel.view().globalSizeEdit(d)->text(), "0");
        EXPECT_EQ(panel.view().localSizeEdit(d)->text(), "0");
        EXPECT_TRUE(panel.view().localSizeEdit(d)->isEnabled());
        EXPECT_EQ(panel.view().localSizeEdit(d)->toolTip(),
                  "Acceptable input is a comma delimited list of unsigned integers.");
        EXPECT_EQ(panel.view().autoButton(d)->text(), "Auto");
        // Indexing the literal picks one letter: d = 1 gives 'Y', so the name expected is "Auto
        // Y". All three buttons read just "Auto", and only this name tells them apart for a screen
        // reader.
        EXPECT_EQ(panel.view().autoButton(d)->accessibleName(), QStringLiteral("Auto ") + "XYZ"[d]);
        EXPECT_TRUE(panel.view().autoButton(d)->isEnabled());
    }
    EXPECT_EQ(panel.view().iterationsEdit()->text(), "1");
    EXPECT_EQ(panel.view().iterationsEdit()->toolTip(),
              "Acceptable input is unsigned integers > 0");
    // The one item is the heading of the list. It is there before any result and stays when the
    // form is cleared, so configurations start at index 1.
    EXPECT_EQ(panel.view().configComboBox()->count(), 1);
    EXPECT_EQ(panel.view().configComboBox()->itemText(0), "G (X , Y , Z) : L (X , Y , Z)");
    for (QLineEdit* field : {panel.view().bestConfigEdit(), panel.view().bestTimeEdit(),
                             panel.view().worstConfigEdit(), panel.view().worstTimeEdit()}) {
        // Read, copied and reached with Tab, never typed into.
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_TRUE(field->isEnabled());
        // Focus policies are bit sets, and Qt's StrongFocus contains the TabFocus bit, so the bit
        // is tested rather than the whole value compared.
        EXPECT_TRUE(field->focusPolicy() & Qt::TabFocus);
    }

    // Every label the user reads is there, named as it reads.
    QStringList labels;
    // The search goes down through all nested widgets. A label outside the list below is allowed,
    // but it too must carry its text as its accessible name.
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        labels << label->text();
        EXPECT_EQ(label->accessibleName(), label->text());
    }
    for (const char* text :
         {" Select Kernel to Analyze:", "Global size:", "Local size(s):", "X:", "Y:", "Z:",
          "Number of iterations:", "Best Configuration:", "Worst Configuration:",
          "Execution Time (ms):", "Select Configuration:"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }
    QStringList boxes;
    for (QGroupBox* box : panel.findChildren<QGroupBox*>()) {
        boxes << box->title();
    }
    // Together with the three titles below, the count rules out a further group box. The blanks
    // around " Analysis Results " are part of the title.
    EXPECT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes.contains("Kernel Arguments"));
    EXPECT_TRUE(boxes.contains("Workgroup size definitions"));
    EXPECT_TRUE(boxes.contains(" Analysis Results "));
}

TEST(PanelForm, ProgressDialogNeverShowsByItself) {
    KernelAnalyzerFacade panel(nullptr);
    panel.show();
    // What the dialog's own timer does once its minimum duration has passed: a constructed
    // dialog must stay hidden then.
    ASSERT_TRUE(QMetaObject::invokeMethod(panel.view().progressDialog(), "forceShow"));
    EXPECT_FALSE(panel.view().progressDialog()->isVisible());
    EXPECT_TRUE(panel.view().progressDialog()->labelText().isEmpty());
    // Qt draws a progress bar whose minimum and maximum are both 0 as busy, without a percentage.
    EXPECT_EQ(panel.view().progressDialog()->maximum(), 0);
}

// A run's progress is shown without handling anything else meanwhile. The modal dialog's own
// update handles every pending event, so that the run's results (which wait in nested loops while
// the arguments are unbound, and replace the result tables) and the user's input were handled in
// the middle of a progress update.
TEST(PanelForm, RunProgressIsShownWithoutHandlingOtherEvents) {
    QWidget host;
    // The host is declared first so that it outlives the view built on it: locals are destroyed in
    // reverse order.
    AnalyzerPanelView view(&host);
    host.show();
    view.showRunProgress();
    QProgressDialog* progress = view.progressDialog();
    ASSERT_TRUE(progress->isVisible() && progress->isModal());
    // The last value equals the maximum of 10, the point at which a QProgressDialog with automatic
    // reset and close would hide itself.
    for (const int done : {1, 7, 10}) {
        bool handled = false;
        // A zero timer fires in the next pass of event handling, wherever that happens. The flag
        // therefore turns true inside the call below if that call handles events.
        QTimer::singleShot(0, &host, [&handled] { handled = true; });
        view.showRunProgressValue(10, done);
        EXPECT_FALSE(handled) << done;
        EXPECT_EQ(progress->maximum(), 10);
        EXPECT_EQ(progress->value(), done);
        EXPECT_TRUE(progress->isVisible()) << done;
        // Proves that the timer was really waiting, so the earlier check could have failed. It
        // also uses the timer up before the flag it refers to goes out of scope.
        QCoreApplication::processEvents();
        EXPECT_TRUE(handled) << done;
    }
    progress->cancel();
}

TEST(PanelForm, SizeFieldValidators) {
    KernelAnalyzerFacade panel(nullptr);
    struct Case {
        QLineEdit* field;
        const char* text;
        bool acceptable;
    };
    // The bounds are tried from both sides: 2147483647, the largest signed 32-bit number, passes
    // as a global size and one more does not. Zero is a valid global size but not a valid number
    // of iterations. A comma list is taken for local sizes only.
    const Case cases[] = {
        {panel.view().localSizeEdit(0), "1,2,3", true},
        {panel.view().localSizeEdit(1), "16, 32,  64", true},
        {panel.view().localSizeEdit(2), "7", true},
        {panel.view().localSizeEdit(0), "1;2", false},
        {panel.view().localSizeEdit(0), "-4", false},
        {panel.view().globalSizeEdit(0), "2147483647", true},
        {panel.view().globalSizeEdit(1), "0", true},
        {panel.view().globalSizeEdit(2), "1,2", false},
        {panel.view().globalSizeEdit(0), "2147483648", false},
        {panel.view().iterationsEdit(), "1", true},
        {panel.view().iterationsEdit(), "0", false},
    };
    for (const Case& c : cases) {
        // Qt also has an Intermediate state for text that may still become valid. Here it counts
        // as not acceptable, the same as Invalid.
        EXPECT_EQ(check(c.field, c.text) == QValidator::Acceptable, c.acceptable) << c.text;
    }
}

TEST(PanelForm, AutoSwitchAndSessionTextRoundTrip) {
    KernelAnalyzerFacade panel(nullptr);
    panel.view().localSizeEdit(1)->setText("8");
    // The button works as a switch: the first click puts "Auto" in the field and locks it, the
    // second unlocks it and starts again from 0.
    panel.view().autoButton(1)->click();
    EXPECT_EQ(panel.view().localSizeEdit(1)->text(), "Auto");
    EXPECT_FALSE(panel.view().localSizeEdit(1)->isEnabled());
    panel.view().autoButton(1)->click();
    EXPECT_EQ(panel.view().localSizeEdit(1)->text(), "0"); // a value typed before is not kept
    EXPECT_TRUE(panel.view().localSizeEdit(1)->isEnabled());

    // The text holds six parts split at semicolons, global X, Y, Z and then local X, Y, Z. Here
    // 1024 is global X, local X and Z are Auto and so locked, and local Y is 4.
    panel.setGroupSizesFromString("1024;1;1;Auto;4;Auto");
    EXPECT_EQ(panel.getGroupSizesAsString(), "1024;1;1;Auto;4;Auto");
    EXPECT_FALSE(panel.view().localSizeEdit(0)->isEnabled());
    EXPECT_TRUE(panel.view().localSizeEdit(1)->isEnabled());
    EXPECT_FALSE(panel.view().localSizeEdit(2)->isEnabled());

    // A second load of the same text leaves Auto fields in Auto; a number takes a field out.
    panel.setGroupSizesFromString("64;2;3;Auto;8,16;5;extra");
    // The seventh part is ignored. A comma does not split parts, so "8,16" arrives whole in local
    // Y, while local Z goes from Auto to 5 and is unlocked again.
    EXPECT_EQ(panel.getGroupSizesAsString(), "64;2;3;Auto;8,16;5");
    EXPECT_TRUE(panel.view().localSizeEdit(2)->isEnabled());

    // Five parts once the empty one is dropped: refused, nothing changed.
    for (const char* bad : {"1;;1;Auto;4;1", "", "1;2;3;4;5"}) {
        try {
            panel.setGroupSizesFromString(bad);
            // Reached only if nothing was thrown. It does not end the test, so the remaining texts
            // are still tried.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const KitError& failure) {
            EXPECT_EQ(failure.text(), "Could not load global/local group sizes");
        }
        // Compared after each refusal, so a text that was applied in part before it was refused
        // would show up here.
        EXPECT_EQ(panel.getGroupSizesAsString(), "64;2;3;Auto;8,16;5");
    }
}

TEST(PanelForm, SizeTextChecks) {
    struct Case {
        const char* text;
        const char* failure; // null: accepted
    };
    // Blanks at the ends are forgiven and blanks inside are not: "  16  " passes as "16", but "1,
    // 2" is refused. A minus sign is refused both as a sign and as a range, which is written with
    // a colon as in "1:64".
    const Case cases[] = {
        {"1,2,4", nullptr},
        {"  16  ", nullptr},
        {"1:64", nullptr},
        {"1, 2", "Work group sizes string can't contain whitespaces."},
        {"1 2", "Work group sizes string can't contain whitespaces."},
        {"-1",
         "Work group sizes string can't contain negative numbers.\nFor range use x:y not x-y"},
        {"1-4",
         "Work group sizes string can't contain negative numbers.\nFor range use x:y not x-y"},
    };
    for (const Case& c : cases) {
        // The check tidies the string it is given, so it needs a variable whose new content can be
        // compared afterwards.
        QString text = c.text;
        try {
            AnalyzerPanelView::CheckWorkGroupSizes(text);
            EXPECT_EQ(c.failure, nullptr) << c.text;
            EXPECT_EQ(text, QString(c.text).simplified());
        } catch (const KitError& failure) {
            // Stops the test when an accepted text was expected, before the null pointer would be
            // used as the expected message.
            ASSERT_NE(c.failure, nullptr) << c.text;
            EXPECT_EQ(failure.text(), c.failure);
        }
    }
}

TEST(PanelForm, TableOperations) {
    KernelAnalyzerFacade panel(nullptr);
    panel.view().StartStatsTables();
    // Fatal on purpose: the loop below reads an item from each of the five rows, and a missing one
    // would be a null pointer.
    ASSERT_EQ(panel.view().statisticsTable()->rowCount(), 5);
    QStringList firstColumn;
    for (int r = 0; r < 5; ++r) {
        firstColumn << panel.view().statisticsTable()->item(r, 0)->text();
    }
    EXPECT_EQ(firstColumn,
              (QStringList{"Average", "Median", "Standard deviation", "Minimum", "Maximum"}));

    panel.view().iterationTable()->setRowCount(3);
    panel.view().configComboBox()->addItem("G(1,1,1):L(1,1,1)");
    panel.view().bestConfigEdit()->setText("x");
    // Before this call the configuration box holds two items, its heading and the one just added.
    // Clearing takes it back to the heading and empties the iteration rows and the best
    // configuration.
    panel.view().clearForm();
    EXPECT_EQ(panel.view().iterationTable()->rowCount(), 0);
    EXPECT_EQ(panel.view().statisticsTable()->rowCount(), 5); // left as it was
    EXPECT_EQ(panel.view().configComboBox()->count(), 1);
    EXPECT_TRUE(panel.view().bestConfigEdit()->text().isEmpty());

    panel.view().resultsTabs()->setCurrentIndex(2);
    EXPECT_EQ(panel.view().GetSelectedTable(), panel.view().variableTimesTable());
    panel.view().resultsTabs()->setTabText(2, "Something else");
    // The tab is still the current one, yet no table is found: the lookup goes by the tab's title,
    // not its index. Changing a results tab's title therefore means changing this lookup with it.
    EXPECT_EQ(panel.view().GetSelectedTable(), nullptr);
}

TEST(PanelForm, DeepAnalysisAndAnalyzeWithoutKernel) {
    // The driver answers the modal boxes and records them in order. Without it each click below
    // would wait inside its box for a user.
    ModalDriver driver;
    KernelAnalyzerFacade panel(nullptr);
    panel.view().deepAnalysisButton()->click();
    panel.view().analyzeButton()->click();
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_EQ(driver.boxes()[0].text,
              "Deep kernel analysis is not supported on the current device");
    EXPECT_EQ(driver.boxes()[1].title, "Warning!");
    EXPECT_EQ(driver.boxes()[1].text,
              "No kernel was set to analyze.\nPlease select a kernel first.");
    EXPECT_TRUE(panel.view().analyzeButton()->isEnabled());
    EXPECT_FALSE(panel.isAnalysisRunning());

    // Export commands without results.
    driver.clear();
    panel.exportAllConfigurations();
    panel.exportOneConfiguration();
    // A null table is reported as an internal error, apart from the message a user gets when there
    // are no results yet.
    panel.exportTable(nullptr);
    ASSERT_EQ(driver.boxes().size(), 3u);
    EXPECT_EQ(driver.boxes()[0].text,
              "There are no analysis results\nPlease analyze a kernel first");
    EXPECT_EQ(driver.boxes()[1].text,
              "There are no analysis results\nPlease analyze a kernel first");
    EXPECT_EQ(driver.boxes()[2].title, "Internal error");
    EXPECT_EQ(driver.boxes()[2].text, "Developer error - table parameter is invalid");
}

TEST(PanelForm, TabDataSetsChangeFlagsOnlyOnChange) {
    KernelAnalyzerFacade panel(nullptr);
    // The empty fifth argument is the device serial, which makes the device a local one; the last
    // two numbers are the lowest and highest server port.
    panel.setKernelAnalyzerFacadeData(DEVICE_CPU, "", "Current Operating System", "", "", 5010,
                                      5999);
    EXPECT_FALSE(panel.connection().client().device().remote());
    EXPECT_EQ(panel.connection().client().server().minPort(), 5010u);
    panel.setKernelAnalyzerFacadeData(DEVICE_CPU, "-O2", "", "kernel void k(){}", "emu-1", 6000,
                                      6100);
    // Giving a serial is what turns the device remote, although the device type is the same as in
    // the first call. The new port range replaces the old one.
    EXPECT_TRUE(panel.connection().client().device().remote());
    EXPECT_EQ(panel.connection().client().device().serial(), "emu-1");
    EXPECT_EQ(panel.connection().client().server().maxPort(), 6100u);
}
