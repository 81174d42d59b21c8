// The variables dialog: its tree, the enabled state of its actions, deletion with and without
// confirmation, and the buffer, image, sampler and memory-flags forms with the variables they
// create or change.
#include "VariablesTestSupport.h"

#include "arguments/KernelAnalyzerCache.h"
#include "testing/EventsUntil.h"
#include "variables/FileChoosers.h"
#include "variables/FormDialog.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace variablestest {
namespace {

// A reply with one kernel, k. The lists between the `$` signs hold one entry per argument, parted
// by `;`: argument 0 is a private int, argument 1 a global float*. That is why the tests bind
// their buffers to index 1 of k. A second kernel is appended after a `#`.
const QString kReply = "log&k$a;b$int;float*$__private;__global$NONE;NONE";

// Returns the texts of the direct children only, not of deeper rows. An invalid index, as a failed
// look-up gives, has no model and yields an empty list, so a comparison fails readably. Callers
// that pick one entry with at() need the item to exist.
QStringList ChildTexts(const QModelIndex& index) {
    QStringList texts;
    if (index.model() == nullptr) {
        return texts;
    }
    for (int row = 0; row < index.model()->rowCount(index); ++row) {
        texts << index.model()->index(row, 0, index).data().toString();
    }
    return texts;
}

// The tests put variables straight into `store` and then call reinitialize(), so that the dialog's
// tree lists them. The dialog itself comes from GetInstance and is not owned here, so a test that
// changes its window or its Assign button puts them back before it ends.
class VariableCreatorTest : public ::testing::Test {
protected:
    // The tests turn assignment mode on by showing the Assign button, so it is hidden and disabled
    // before the dialog is filled; a button left over from a test that stopped early would change
    // what a press does.
    void SetUp() override {
        creator = VariableCreator::GetInstance(nullptr);
        creator->assignButton()->hide();
        creator->assignButton()->setEnabled(false);
        reinitialize();
    }

    // Runs after the locals of the test body are gone, so a KernelAnalyzerCache made in a test is
    // destroyed before the store with the variables bound to it is emptied.
    void TearDown() override { store.clear(); }

    void reinitialize() { creator->Initialize(&store); }

    // findItems looks at the top level alone here, so a variable that happens to be called like a
    // category is not taken for it. A missing category gives an invalid index.
    QModelIndex category(const QString& name) const {
        const QList<QStandardItem*> found = creator->model()->findItems(name);
        return found.isEmpty() ? QModelIndex() : found.front()->index();
    }

    // Needs the kind as well as the name, because a buffer and an image may share a name. An
    // unknown kind gives an invalid parent, which the model reads as its root, so the search would
    // then run over the categories. Look an item up again after an action: the tree is rebuilt and
    // an older index no longer counts.
    QModelIndex item(const QString& kind, const QString& name) const {
        const QModelIndex parent = category(kind);
        for (int row = 0; row < creator->model()->rowCount(parent); ++row) {
            const QModelIndex child = creator->model()->index(row, 0, parent);
            if (child.data().toString() == name) {
                return child;
            }
        }
        return QModelIndex();
    }

    // Does both things a mouse press does: moves the current item and sends `pressed`. Pressing
    // the item that is already current changes no selection, so without the explicit signal such a
    // press would go unnoticed.
    void press(const QModelIndex& index) {
        creator->treeView()->setCurrentIndex(index);
        emit creator->treeView()->pressed(index);
    }

    VariableStore store;
    // References and not copies, so an expectation after an action sees the lists as they are
    // then. They are bound in declaration order, which is why `store` stands above them.
    const QList<CachedVariable*>& buffers = store.buffers();
    const QList<CachedVariable*>& images = store.images();
    const QList<CachedVariable*>& samplers = store.samplers();
    VariableCreator* creator = nullptr;
    // A modal dialog blocks the call that opens it, so what the user does is prepared beforehand:
    // queue() takes one handler per showing of a dialog, in order, and answer() the reply to a
    // question box. What was shown is read afterwards from boxes() and dialogTitles().
    ModalDriver driver;
};

TEST_F(VariableCreatorTest, TreeListsEachKindWithItsPropertyRowsAndHidesLocalBuffers) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float4", 4);
    // A local buffer under a generated name. It is in the store like the others, but the expected
    // list under Buffers below has no row for it.
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakBufferVariable("__Temp__Local__Buffer__For__l", "__local", "NONE", VORNAK_FLOAT,
                                 4, "float4", 64, "", false, true, ARG_INPUT, "", false));
    // Has a file name and both flags set at once; the source row must still read "Random values",
    // so the random setting wins over the file.
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakBufferVariable("rnd", "__global", "WRITE_ONLY", VORNAK_INT, 1, "int", 3, "in.csv",
                                 true, true, ARG_INOUT, "", false));
    Into(store, VariableStore::ImagesCategory) << Image("img");
    Into(store, VariableStore::SamplersCategory) << Sampler("smp");
    reinitialize();

    EXPECT_EQ(creator->windowTitle(), "Variables Management");
    EXPECT_EQ(creator->model()->headerData(0, Qt::Horizontal).toString(), "Varibles in system");
    EXPECT_EQ(ChildTexts(category("Buffers")), QStringList({"buf", "rnd"}));
    EXPECT_EQ(ChildTexts(item("Buffers", "buf")),
              QStringList({"Memory space: __global", "Data type: float4", "Source: All zeroes",
                           "Size: 4", "IO Mode: Input"}));
    EXPECT_EQ(ChildTexts(item("Buffers", "rnd")).at(2), "Source: Random values");
    EXPECT_EQ(ChildTexts(item("Buffers", "rnd")).at(4), "IO Mode: InOut");
    // This image shows seven rows. One made through the form gets a further row in front, "Data
    // type: image2d_t", as the image form test expects.
    EXPECT_EQ(ChildTexts(item("Images", "img")),
              QStringList({"Source: ", "Access Qualifier: __read_only", "Width: 2", "Height: 2",
                           "Channel data type: CL_UNORM_INT8", "Channel order: CL_BGRA",
                           "IO Mode: Input"}));
    EXPECT_EQ(ChildTexts(item("Samplers", "smp")),
              QStringList({"Normalized Coordinates: False", "Addressing Mode: CL_ADDRESS_CLAMP",
                           "Filtering Mode: CL_FILTER_NEAREST"}));

    // Reads the texts from the menu itself, so a command that exists but was left out of the menu,
    // or moved, is noticed too.
    QStringList actions;
    for (QAction* action : creator->menuBar()->actions().front()->menu()->actions()) {
        actions << action->text();
    }
    // Alt+A opens it from the keyboard.
    EXPECT_EQ(creator->menuBar()->actions().front()->text(), "&Actions...");
    EXPECT_EQ(actions, QStringList({"Show variable contents", "Edit variable properties",
                                    "Delete variable", "Delete all variables"}));
}

TEST_F(VariableCreatorTest, ActionsFollowThePressedItem) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float");
    Into(store, VariableStore::SamplersCategory) << Sampler("smp");
    reinitialize();
    // The flags to expect after a press. Delete has no column of its own because it has to follow
    // Edit.
    struct Case {
        QModelIndex index;
        bool show, edit;
    };
    // A category with variables enables Show and Edit, an empty one does not. A buffer can be
    // shown and edited, a sampler only edited, and a property row below a variable neither. The
    // indexes stay good for the whole loop since a press does not rebuild the tree.
    const std::vector<Case> cases = {
        {category("Buffers"), true, true},
        {category("Images"), false, false}, // empty category
        {item("Buffers", "buf"), true, true},
        {creator->model()->index(0, 0, item("Buffers", "buf")), false, false},
        {item("Samplers", "smp"), false, true},
    };
    for (const Case& c : cases) {
        press(c.index);
        EXPECT_EQ(creator->showAction()->isEnabled(), c.show)
            << c.index.data().toString().toStdString();
        EXPECT_EQ(creator->editAction()->isEnabled(), c.edit)
            << c.index.data().toString().toStdString();
        EXPECT_EQ(creator->deleteAction()->isEnabled(), c.edit);
        // Holds on every row, the empty category and the property row included: Delete all does
        // not depend on the item pressed.
        EXPECT_TRUE(creator->deleteAllAction()->isEnabled());
    }
}

// The commands and Assign follow the item the user is on however it was chosen: with the arrow
// keys as with a press.
TEST_F(VariableCreatorTest, ActionsAndAssignFollowTheItemChosenWithTheKeys) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float");
    Into(store, VariableStore::SamplersCategory) << Sampler("smp");
    reinitialize();
    // Puts the dialog into assignment for buffers by hand: the chosen kind here and the visible
    // button below. Without them the assign column could not differ between buf and smp.
    creator->setSelectedType("Buffers");
    // Opens the categories but not the variables in them, so Down goes from Buffers to buf and
    // from there straight to Images, past the property rows of buf.
    creator->ExpandAllTypes();
    creator->assignButton()->setVisible(true);
    creator->show();
    QTreeView* tree = creator->treeView();
    EXPECT_EQ(creator->focusWidget(), tree);
    // Sets the starting point of the walk; each step below counts from where the one before it
    // ended.
    tree->setCurrentIndex(category("Buffers"));
    // Assign is on for buf alone: smp is of another kind, and the Buffers category, reached again
    // with Home, is no variable although Show and Edit are enabled on it.
    const struct {
        Qt::Key key;
        const char* on;
        bool show, edit, assign;
    } steps[] = {
        {Qt::Key_Down, "buf", true, true, true},
        {Qt::Key_Down, "Images", false, false, false},
        {Qt::Key_Down, "Samplers", true, true, false},
        {Qt::Key_Down, "smp", false, true, false},
        {Qt::Key_Up, "Samplers", true, true, false},
        {Qt::Key_Home, "Buffers", true, true, false},
    };
    for (const auto& step : steps) {
        QTest::keyClick(tree, step.key);
        // Stops at the first wrong landing, because all later steps would start from the wrong
        // row.
        ASSERT_EQ(tree->currentIndex().data().toString(), step.on);
        EXPECT_EQ(creator->showAction()->isEnabled(), step.show) << step.on;
        EXPECT_EQ(creator->editAction()->isEnabled(), step.edit) << step.on;
        EXPECT_EQ(creator->deleteAction()->isEnabled(), step.edit) << step.on;
        EXPECT_EQ(creator->assignButton()->isEnabled(), step.assign) << step.on;
    }
    // The dialog outlives the test and SetUp does not hide its window, so both are put back here.
    creator->assignButton()->setVisible(false);
    creator->hide();
}

TEST_F(VariableCreatorTest, DeletingAnAssignedVariableAsksFirstAndUnassignsBeforeFreeing) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kReply));
    // Two buffers, one bound to argument 1 of k and one bound to nothing, to tell the asking path
    // from the silent one.
    CachedVariable* used = Buffer("buf", "float");
    Into(store, VariableStore::BuffersCategory) << used << Buffer("free", "float");
    cache.AssignVariable("k", 1, used);
    reinitialize();
    QSignalSpy lists(creator, &VariableCreator::VariableListsChanged);
    std::vector<std::string> kernelsWhenDeleted;
    // The cache is asked while the signal is being delivered, the last moment at which the
    // variable can be used. The entry is the kernel list followed by the name: "buf" when it is
    // already unassigned, "kbuf" if the order were turned round.
    auto connection = QObject::connect(
        creator, &VariableCreator::VariableDeleted, [&](QVector<CachedVariable*> deleted) {
            ASSERT_EQ(deleted.size(), 1);
            // Still alive here, and no longer on any kernel.
            kernelsWhenDeleted.push_back(cache.GetKernelsForVariable(deleted.front()) +
                                         deleted.front()->getVariable()->Name());
        });

    // Unused: nothing asked, nothing announced.
    press(item("Buffers", "free"));
    creator->deleteAction()->trigger();
    EXPECT_TRUE(driver.boxes().empty());
    // The unbound buffer goes at once, with one VariableListsChanged.
    EXPECT_EQ(buffers.size(), 1);
    EXPECT_EQ(lists.count(), 1);

    // Used, answered No: kept and still assigned; the tree is rebuilt all the same.
    driver.answer(QMessageBox::No);
    // The answer is queued before the trigger, since the question blocks inside it. The index is
    // looked up afresh because the deletion above rebuilt the tree.
    press(item("Buffers", "buf"));
    creator->deleteAction()->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Delete Variable");
    EXPECT_EQ(driver.boxes()[0].text, "Variable buf is assigned to k - are you sure?");
    // No is the default button, so a stray Return keeps the variable.
    EXPECT_EQ(driver.boxes()[0].defaultButton, "No");
    EXPECT_EQ(buffers, QList<CachedVariable*>({used}));
    EXPECT_EQ(cache.GetKernelsForVariable(used), "k");
    // Declining still sends VariableListsChanged; declining Delete all, tested further down, sends
    // nothing.
    EXPECT_EQ(lists.count(), 2);
    EXPECT_TRUE(item("Buffers", "buf").isValid());

    driver.answer(QMessageBox::Yes);
    press(item("Buffers", "buf"));
    creator->deleteAction()->trigger();
    EXPECT_TRUE(buffers.isEmpty());
    // One entry in total: it shows that buf was free of kernels when announced, and that deleting
    // the unbound buffer before sent no VariableDeleted, as the connection was in place then too.
    EXPECT_EQ(kernelsWhenDeleted, std::vector<std::string>({"buf"}));
    // The argument itself stays in the cache with an empty place, so the kernel can be given
    // another variable.
    EXPECT_EQ(cache.GetDetails("k")[1].variable, nullptr);
    QObject::disconnect(connection);

    // A category is no variable (the command runs even though the empty category disables it).
    driver.clear();
    press(category("Images"));
    // Calls the slot by its name, past the disabled action. The slot therefore has to check the
    // selection itself and must stay invokable under this name.
    QMetaObject::invokeMethod(creator, "deleteOneVariable");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_EQ(driver.boxes()[0].text, "Can't delete.\nPlease select the variable to delete it.");
}

// The question names each kernel once, however many places bind the variable there: both
// boards of a tab keep a cache of their own, and a cache where no kernel uses it any more adds
// nothing.
TEST_F(VariableCreatorTest, DeleteQuestionNamesEachKernelOnce) {
    // Adds kernel m with two global float* arguments, so that one variable can be bound twice
    // within one kernel.
    const QString twoKernels = kReply + "#m$c;d$float*;float*$__global;__global$NONE;NONE";
    KernelAnalyzerCache analysis, debugger, emptied;
    // Three caches read the same reply and hold their bindings apart from each other.
    for (KernelAnalyzerCache* cache : {&analysis, &debugger, &emptied}) {
        ASSERT_TRUE(cache->Update(twoKernels));
    }
    CachedVariable* used = Buffer("buf", "float");
    Into(store, VariableStore::BuffersCategory) << used;
    // Bindings that overlap on purpose: k in two caches, m twice in one. Joining them as they come
    // would name k or m more than once; the question must read "k, m".
    analysis.AssignVariable("k", 1, used);
    analysis.AssignVariable("m", 0, used);
    analysis.AssignVariable("m", 1, used);
    debugger.AssignVariable("k", 1, used);
    // Bound and released again, so this cache knows the kernels but has nothing to add to the
    // question.
    emptied.AssignVariable("m", 0, used);
    emptied.UnassignVariable(used);
    reinitialize();
    driver.answer(QMessageBox::No);
    press(item("Buffers", "buf"));
    creator->deleteAction()->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Variable buf is assigned to k, m - are you sure?");
    EXPECT_EQ(buffers, QList<CachedVariable*>({used}));
}

TEST_F(VariableCreatorTest, DeleteAllAsksAndRemovesEveryVariableIncludingHiddenOnes) {
    CachedVariable* buffer = Buffer("buf", "float");
    // Lies in the buffer list as local memory. Delete all has to work on the store and not on the
    // rows of the tree, or such a buffer would stay behind.
    CachedVariable* hidden = new CachedVariable(
        new VornakBufferVariable("loc", "__local", "NONE", VORNAK_FLOAT, 1, "float", 8, "", false,
                                 true, ARG_INPUT, "", false));
    CachedVariable* image = Image("img");
    CachedVariable* sampler = Sampler("smp");
    Into(store, VariableStore::BuffersCategory) << buffer << hidden;
    Into(store, VariableStore::ImagesCategory) << image;
    Into(store, VariableStore::SamplersCategory) << sampler;
    reinitialize();
    QSignalSpy deleted(creator, &VariableCreator::VariableDeleted);
    QSignalSpy lists(creator, &VariableCreator::VariableListsChanged);

    // Declined: both buffers stay and no signal is sent.
    driver.answer(QMessageBox::No);
    creator->deleteAllAction()->trigger();
    EXPECT_EQ(buffers.size(), 2);
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_EQ(lists.count(), 0);

    QVector<CachedVariable*> seen;
    // Keeps the pointers only to compare them below. The variables are gone by then, so nothing
    // may be read through them.
    auto connection = QObject::connect(creator, &VariableCreator::VariableDeleted,
                                       [&](QVector<CachedVariable*> all) { seen = all; });
    driver.answer(QMessageBox::Yes);
    creator->deleteAllAction()->trigger();
    QObject::disconnect(connection);
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[1].title, "Delete All Variables");
    EXPECT_EQ(driver.boxes()[1].text, "This is irreversible - are you sure?");
    // A Return pressed in passing does not do what cannot be undone.
    EXPECT_EQ(driver.boxes()[1].defaultButton, "No");
    // One signal carries them all, images first, then buffers with the hidden one, then samplers.
    // Listeners get the whole set at once and not one call per variable.
    EXPECT_EQ(seen, QVector<CachedVariable*>({image, buffer, hidden, sampler}));
    EXPECT_TRUE(buffers.isEmpty() && images.isEmpty() && samplers.isEmpty());
    EXPECT_EQ(lists.count(), 1);
    // Also shows that the category row is still there: a missing one would give an invalid index,
    // and the count would be that of the top-level rows.
    EXPECT_EQ(creator->model()->rowCount(category("Buffers")), 0);
}

// After an action the keys stay where the user acted: on the variable, on the one that took a
// deleted variable's place, or on its kind once none is left -- never back on the first kind.
TEST_F(VariableCreatorTest, TheCurrentItemStaysWhereTheActionWas) {
    // One row per situation. Deleting b2 moves b3 into its place; deleting b3, the last row, falls
    // back to b2; deleting the sole image leaves its category. A declined Delete all stays on smp,
    // an accepted one goes to Samplers.
    const struct {
        const char* kind;
        const char* on;
        // A pointer to the accessor and not to the action, so the table names the command and the
        // loop asks the dialog for it.
        QAction* (VariableCreator::*action)() const;
        QMessageBox::StandardButton answer; // to the question, NoButton: none asked
        const char* currentKind;            // empty: `current` is a kind
        const char* current;
    } cases[] = {
        {"Buffers", "b2", &VariableCreator::deleteAction, QMessageBox::NoButton, "Buffers", "b3"},
        {"Buffers", "b3", &VariableCreator::deleteAction, QMessageBox::NoButton, "Buffers", "b2"},
        {"Images", "img", &VariableCreator::deleteAction, QMessageBox::NoButton, "", "Images"},
        {"Samplers", "smp", &VariableCreator::deleteAllAction, QMessageBox::No, "Samplers", "smp"},
        {"Samplers", "smp", &VariableCreator::deleteAllAction, QMessageBox::Yes, "", "Samplers"},
        {"Images", "", &VariableCreator::deleteAllAction, QMessageBox::No, "", "Images"},
    };
    // Every round starts from a refilled store, since the round before may have deleted part of it
    // or all of it.
    for (const auto& c : cases) {
        store.clear();
        Into(store, VariableStore::BuffersCategory)
            << Buffer("b1", "float") << Buffer("b2", "float") << Buffer("b3", "float");
        Into(store, VariableStore::ImagesCategory) << Image("img");
        Into(store, VariableStore::SamplersCategory) << Sampler("smp");
        reinitialize();
        creator->ExpandAllTypes();
        // An empty `on` presses the category itself.
        press(*c.on == 0 ? category(c.kind) : item(c.kind, c.on));
        // Drops the boxes and answers of the round before, so an unused answer cannot slip into
        // this one.
        driver.clear();
        if (c.answer != QMessageBox::NoButton) {
            driver.answer(c.answer);
        }
        (creator->*c.action)()->trigger();
        const QModelIndex current = creator->treeView()->currentIndex();
        EXPECT_EQ(current.data().toString(), c.current) << c.kind << " " << c.on;
        // A category has no parent; the invalid index reads as an empty text, which is what
        // `currentKind` holds for those rows.
        EXPECT_EQ(current.parent().data().toString(), c.currentKind) << c.kind << " " << c.on;
    }

    // An edit keeps the edited variable, under its new name.
    store.clear();
    // The second of two is edited, so a selection that falls back to the first row is noticed.
    Into(store, VariableStore::SamplersCategory) << Sampler("s1") << Sampler("s2");
    reinitialize();
    press(item("Samplers", "s2"));
    driver.queue([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("nameEdit")->setText("renamed");
        dialog->accept();
    });
    creator->editAction()->trigger();
    EXPECT_EQ(creator->treeView()->currentIndex().data().toString(), "renamed");
}

// The window saves the variables when the store signals a change: a change made in the dialog
// reaches the store once, however often callers initialize the dialog before showing it.
TEST_F(VariableCreatorTest, AChangeReachesTheStoreOnceHoweverOftenTheDialogIsInitialized) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float4", 4);
    // Together with SetUp this makes three Initialize calls for one store. If each call added its
    // own connection, the one deletion below would reach the store three times.
    reinitialize();
    reinitialize();
    // Listens to the store and not to the dialog, as it is the store's signal that must come once.
    QSignalSpy saved(&store, &VariableStore::variablesChanged);
    driver.answer(QMessageBox::Yes);
    creator->deleteAllAction()->trigger();
    EXPECT_TRUE(buffers.isEmpty());
    EXPECT_EQ(saved.count(), 1);
}

// Fills the buffer form; an empty `type` keeps the selected data type.
struct BufferForm {
    QString name;
    QString size;
    int ioMode;
    QString type;
    QString file;
    const char* option; // "file", "random" or "zero"
    bool readOutput;
};

// The defaults describe an input buffer read from a file with no file given, which the form
// refuses. A caller that wants the buffer made passes mode 1 (Output), a file, or the "random" or
// "zero" option. Done is pressed at the end, so one handler is one attempt; after a refusal the
// next queued handler gets the same form.
ModalDriver::Handler FillBuffer(const QString& name, const QString& size = "10", int ioMode = 0,
                                const QString& type = QString(), const QString& file = QString(),
                                const char* option = "file", bool readOutput = true) {
    // Copied into the handler because it runs later, when the arguments passed to this function no
    // longer exist.
    const BufferForm form{name, size, ioMode, type, file, option, readOutput};
    return [form](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("nameEdit")->setText(form.name);
        auto* sizeBox = dialog->findChild<QSpinBox*>("sizeBox");
        if (form.size.isEmpty()) {
            // A spin box has no empty value, so the text inside it is cleared to stand for a size
            // left out.
            sizeBox->findChild<QLineEdit*>()->clear();
        } else {
            sizeBox->setValue(form.size.toInt());
        }
        dialog->findChild<QComboBox*>("ioModeBox")->setCurrentIndex(form.ioMode);
        if (!form.type.isEmpty()) {
            auto* types = dialog->findChild<QComboBox*>("dataTypeBox");
            types->setCurrentIndex(types->findText(form.type));
        }
        // Writes into the inner line edit directly. A user cannot type there, the path being
        // chosen through the file field.
        dialog->findChild<QWidget*>("fileEdit")->findChild<QLineEdit*>()->setText(form.file);
        // Turns the short option into the text on the radio button. Anything other than "random"
        // or "zero" means the file option.
        const QString optionText = form.option == std::string("random") ? "Use random values"
                                   : form.option == std::string("zero")
                                       ? "Zero the entire buffer"
                                       : "Input file (CSV or binary): ";
        // The buttons are found by their text. If a label is changed without this function,
        // nothing is checked and the form keeps its former option.
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == optionText) {
                radio->setChecked(true);
            }
        }
        dialog->findChild<QCheckBox*>("readOutputCheck")->setChecked(form.readOutput);
        // Goes through the Done button, so the form's own checks run as they do for a user.
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Done") {
                button->click();
            }
        }
    };
}

TEST_F(VariableCreatorTest, AddingABufferChecksTheFormInOrderAndCreatesTheEngineBuffer) {
    Into(store, VariableStore::BuffersCategory) << Buffer("existing", "float");
    Into(store, VariableStore::ImagesCategory) << Image("img");
    reinitialize();
    QSignalSpy status(creator, &VariableCreator::sendShowStatusMessage);
    QSignalSpy lists(creator, &VariableCreator::VariableListsChanged);
    // The first dialog is the choice of the kind; the five handlers queued after it are all for
    // the one buffer form it leads to.
    driver.queue([](QDialog* dialog) {
        auto* chooser = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->labelText(), "Type:");
        EXPECT_EQ(chooser->comboBoxItems(), QStringList({"Buffer", "Image", "Sampler"}));
        // Wide enough for the whole title beside a title bar's icon and buttons.
        EXPECT_GE(chooser->width(),
                  chooser->fontMetrics().horizontalAdvance("Select variable type") + 150);
        chooser->setTextValue("Buffer");
        chooser->accept();
    });
    // The first three attempts lack an input file as well, yet the warning names the size, the
    // name, or the taken name. So the file is looked at last, and each attempt gets one warning.
    driver.queue(FillBuffer("b1", ""));                  // no size
    driver.queue(FillBuffer("", "10"));                  // no name
    driver.queue(FillBuffer("existing", "10"));          // taken
    driver.queue(FillBuffer("b1", "10", 2, "int4", "")); // InOut without a file
    // Valid: zeroing needs no file, even for an input buffer.
    driver.queue(FillBuffer("img", "10", 0, "int4", "", "zero", false));
    QMetaObject::invokeMethod(creator, "addVariable");

    // The choice of the kind and five turns of the form: four refusals that keep it up, and the
    // attempt that succeeds.
    EXPECT_EQ(driver.dialogTitles(),
              std::vector<QString>({"Select variable type", "Create Buffer Variable",
                                    "Create Buffer Variable", "Create Buffer Variable",
                                    "Create Buffer Variable", "Create Buffer Variable"}));
    std::vector<QString> texts;
    for (const SeenBox& box : driver.boxes()) {
        EXPECT_EQ(box.title, "Warning!");
        texts.push_back(box.text);
    }
    EXPECT_EQ(texts, std::vector<QString>(
                         {"Size is empty - please supply data size for the buffer",
                          "Variable has to have a name\nVariable not added.",
                          "Name already exists.\nPlease select different name.",
                          "Input/InOut variable must have an input file\nVariable not added."}));
    ASSERT_EQ(buffers.size(), 2);
    // The list holds general variables; the pointer is null if another kind was made, which the
    // next line stops on before it is used.
    const auto* made = dynamic_cast<VornakBufferVariable*>(buffers[1]->getVariable());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Name(), "img"); // an image's name is free for a buffer
    EXPECT_EQ(made->DataTypeStr(), "int4");
    EXPECT_EQ(made->BasicType(), VORNAK_INT);
    EXPECT_EQ(made->BufferSize(), 10u);
    EXPECT_TRUE(made->AllZeroes());
    EXPECT_FALSE(made->IsRandomized());
    EXPECT_EQ(made->MemSpace(), "__global");
    // Not set by the handler: it comes from the form's access box, which is hidden and starts at
    // WRITE_ONLY.
    EXPECT_EQ(made->Access(), "WRITE_ONLY");
    EXPECT_EQ(made->IOMode(), ARG_INPUT);
    // Compared with the dialog's current flags and not with a fixed text, because the dialog
    // carries the last choice made in its memory flags window over to new buffers.
    EXPECT_EQ(made->MemoryFlags(), creator->memoryFlags().toStdString());
    EXPECT_FALSE(made->ReadOutputData());
    EXPECT_EQ(ChildTexts(item("Buffers", "img")),
              QStringList({"Memory space: __global", "Data type: int4", "Source: All zeroes",
                           "Size: 10", "IO Mode: Input"}));
    // One message for five presses of Done: a refused attempt does not claim to be saving.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(status.front().front().toString(), "Saving Variable...");
    EXPECT_EQ(lists.count(), 1);
}

TEST_F(VariableCreatorTest, OutputBufferNeedsNoFileAndCancellingTheKindStillSignals) {
    QSignalSpy lists(creator, &VariableCreator::VariableListsChanged);
    // No handler is queued, so nothing is chosen; the signal that the lists changed comes all the
    // same and no form follows.
    QMetaObject::invokeMethod(creator, "addVariable"); // the kind chooser is rejected
    EXPECT_EQ(lists.count(), 1);
    EXPECT_TRUE(buffers.isEmpty());

    // The file option is selected with an empty path, the same input that stops an InOut buffer.
    // An output buffer takes it without a box, and its source stays empty.
    driver.queue(FillBuffer("out", "5", 1, "uchar16", ""));
    creator->getBuffer(nullptr);
    ASSERT_EQ(buffers.size(), 1);
    EXPECT_TRUE(driver.boxes().empty());
    const auto* made = dynamic_cast<VornakBufferVariable*>(buffers[0]->getVariable());
    EXPECT_EQ(made->IOMode(), ARG_OUTPUT);
    EXPECT_EQ(made->DataTypeStr(), "uchar16");
    EXPECT_EQ(made->SourceValue(), "");
}

TEST_F(VariableCreatorTest, EditingABufferKeepsItsAssignmentsUnlessItsKindChanges) {
    // Makes the struct S known to the store, so that the form can offer it as a data type for the
    // second edit below.
    store.restoreStructs({Define("S", {{"int", "a"}, {"float2", "b"}})});
    CachedVariable* buffer = Buffer("buf", "float", 4);
    Into(store, VariableStore::BuffersCategory) << buffer << Buffer("other", "float");
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kReply));
    // The binding whose fate tells the two edits apart: it has to survive the first and be gone
    // after the second.
    cache.AssignVariable("k", 1, buffer);
    reinitialize();
    QSignalSpy edited(creator, &VariableCreator::VariableEdited);

    // The form shows the buffer; another buffer's name is refused, its own name is not.
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("nameEdit")->text(), "buf");
        EXPECT_EQ(dialog->findChild<QComboBox*>("dataTypeBox")->currentText(), "float");
        EXPECT_EQ(dialog->findChild<QSpinBox*>("sizeBox")->value(), 4);
        FillBuffer("other", "4", 0, "int4", "", "random")(dialog);
    });
    driver.queue(FillBuffer("buf", "6", 0, "int4", "", "random"));
    creator->getBuffer(buffer);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Name already exists.\nPlease select different name.");
    // The list must still hold the same object. Kernels are bound to the CachedVariable, so an
    // edit that swapped the holder would lose the binding to k even with the right name and size.
    ASSERT_EQ(buffers.front(), buffer);
    const auto* changed = dynamic_cast<VornakBufferVariable*>(buffer->getVariable());
    EXPECT_EQ(changed->DataTypeStr(), "int4");
    EXPECT_EQ(changed->BufferSize(), 6u);
    EXPECT_TRUE(changed->IsRandomized());
    EXPECT_EQ(cache.GetKernelsForVariable(buffer), "k");
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(ChildTexts(item("Buffers", "buf")).at(2), "Source: Random values");

    // Into a struct buffer: the assigned buffer goes only after a Yes, and the new one is free.
    driver.answer(QMessageBox::Yes);
    driver.queue(FillBuffer("buf", "3", 0, "S", "", "zero"));
    creator->getBuffer(buffer);
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[1].text, "Variable buf is assigned to k - are you sure?");
    // Two again: the other buffer and the replacement. The pointer `buffer` is no longer in the
    // list and must not be used from here on.
    ASSERT_EQ(buffers.size(), 2);
    CachedVariable* replacement = buffers.back();
    EXPECT_EQ(replacement->getVariable()->Type(), VORNAK_VAR_STRUCT_BUFFER);
    EXPECT_EQ(replacement->getVariable()->Name(), "buf");
    // The bindings are not carried over, so k has to be given the new variable by hand.
    EXPECT_EQ(cache.GetKernelsForVariable(replacement), "");
    EXPECT_EQ(
        dynamic_cast<VornakBufferVariable*>(replacement->getVariable())->TotalBasicTypeElems(), 3u);
    // The change of kind counts as one more edit for listeners, like the edit in place.
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(VariableCreatorTest, EngineRefusalsShowAsBufferCreationErrorsAndKeepTheFormOpen) {
    // Lowers the allocation limit to 64 bytes. 100 floats need 400 bytes and are refused; 16
    // floats need exactly 64, so the limit itself is still allowed.
    VornakTypedVariable::SetBufferMaxMemAllocSize(64, CL_DEVICE_TYPE_CPU);
    driver.queue(FillBuffer("big", "100", 1, "float", ""));
    driver.queue(FillBuffer("big", "16", 1, "float", ""));
    creator->getBuffer(nullptr);
    // The limit is shared by all typed variables, so it is raised again before the first ASSERT
    // can leave the test and pass the small limit on to later ones.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Buffer Creation Error");
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
    // Checks only the start of the sentence, as a name that depends on the machine follows the
    // quote.
    EXPECT_TRUE(driver.boxes()[0].text.contains("Maximum allowed buffer size on '"))
        << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(buffers.size(), 1);
    EXPECT_EQ(dynamic_cast<VornakBufferVariable*>(buffers[0]->getVariable())->BufferSize(), 16u);
}

// A refusal at Done leaves the form on screen with what was typed: the warning shows over it,
// and the next Done with the missing part given creates the buffer from the rest as typed.
TEST_F(VariableCreatorTest, ARefusedDoneKeepsTheFormOpenWithWhatWasTyped) {
    // Kept to compare addresses: the second handler must get the very same dialog and not a new
    // one filled with the old values.
    QDialog* form = nullptr;
    driver.queue([&form](QDialog* dialog) {
        form = dialog;
        QTest::keyClicks(dialog->findChild<QLineEdit*>("nameEdit"), "kept");
        // InOut, a mode that requires an input file; with none given the first Done is refused.
        dialog->findChild<QComboBox*>("ioModeBox")->setCurrentIndex(2);
        auto* types = dialog->findChild<QComboBox*>("dataTypeBox");
        types->setCurrentIndex(types->findText("int4"));
        QLineEdit* size = dialog->findChild<QSpinBox*>("sizeBox")->findChild<QLineEdit*>();
        // Selects the number that is there, so the typed 12 replaces it and is not added to it.
        size->selectAll();
        QTest::keyClicks(size, "12");
        // The warning is modal and is answered inside click(), so the lines after this loop see
        // the form as it stands once the refusal is over.
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Done") {
                button->click();
            }
        }
        // The warning has been answered; the form is still up, as the user left it.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLineEdit*>("nameEdit")->text(), "kept");
        EXPECT_EQ(dialog->findChild<QComboBox*>("ioModeBox")->currentText(), "InOut");
        EXPECT_EQ(types->currentText(), "int4");
        EXPECT_EQ(dialog->findChild<QSpinBox*>("sizeBox")->text(), "12");
    });
    // Changes nothing but the missing part. Every other value checked at the end must therefore
    // come from what was typed before the refusal.
    driver.queue([&form](QDialog* dialog) {
        EXPECT_EQ(dialog, form);
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == "Zero the entire buffer") {
                radio->setChecked(true);
            }
        }
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Done") {
                button->click();
            }
        }
    });
    creator->getBuffer(nullptr);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Input/InOut variable must have an input file\nVariable not added.");
    ASSERT_EQ(buffers.size(), 1);
    const auto* made = dynamic_cast<VornakBufferVariable*>(buffers[0]->getVariable());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Name(), "kept");
    EXPECT_EQ(made->IOMode(), ARG_INOUT);
    EXPECT_EQ(made->DataTypeStr(), "int4");
    EXPECT_EQ(made->BufferSize(), 12u);
    EXPECT_TRUE(made->AllZeroes());
}

// Each form's name is kept as typed, key by key: a name the form cannot take is named under the
// field while it is typed and refused at Done with its reason, the form staying open with the
// name as typed, until the user makes it one.
TEST_F(VariableCreatorTest, NamesAreKeptAsTypedAndRefusedWithTheirReason) {
    const QString only =
        " cannot be part of a variable name (letters, digits, '_', '.' and ',' only)";
    // Each name with the reason to expect. The first character that does not fit is the one named:
    // for "n[2]" that is the opening bracket, not the closing one. The name of 101 characters is
    // one over the limit.
    const std::vector<std::pair<QString, QString>> refused = {
        {"v#1", "'#'" + only},
        {"a b", "' '" + only},
        {"n[2]", "'['" + only},
        {"x-y", "'-'" + only},
        {QString(101, 'n'), "a variable name has at most 100 characters"},
    };
    // Five characters and 95 more make exactly 100, the longest name allowed.
    const QString taken = "K,1._" + QString(95, 'k'); // every character, at the longest
    // The three forms run through the same steps. `fill` sets what would otherwise be refused for
    // another reason than the name: output mode needs no file, and a sampler starts with a
    // repeating mode, which needs normalized coordinates. `made` refers to the live list, so its
    // size is read after the form has run.
    const struct {
        const char* title;
        std::function<void()> run;
        std::function<void(QDialog*)> fill; // what the form needs besides its name
        const QList<CachedVariable*>& made;
    } forms[] = {
        {"Create Buffer Variable", [this] { creator->getBuffer(nullptr); },
         [](QDialog* dialog) { dialog->findChild<QComboBox*>("ioModeBox")->setCurrentIndex(1); },
         buffers},
        {"Create Image Variable", [this] { creator->getImage(nullptr); },
         [](QDialog* dialog) { dialog->findChild<QComboBox*>("ioModeBox")->setCurrentIndex(1); },
         images},
        {"Create Sampler Variable", [this] { creator->getSampler(nullptr); },
         [](QDialog* dialog) {
             dialog->findChild<QCheckBox*>("normalizedCheck")->setChecked(true);
         },
         samplers},
    };
    auto done = [](QDialog* dialog) {
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Done") {
                button->click();
            }
        }
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.title);
        driver.clear();
        QDialog* shown = nullptr;
        for (const auto& [typed, reason] : refused) {
            // The handlers run after this loop has ended, so the name and its reason are copied
            // into each; the explicit copies are needed as C++17 does not let a lambda capture
            // structured bindings. What is taken by reference, the form and `shown` among it,
            // lives until run() returns.
            driver.queue([&, typed = typed, reason = reason](QDialog* dialog) {
                SCOPED_TRACE(typed.toStdString());
                // The first handler notes the dialog and fills in the rest once; the later ones
                // rely on those values still being there.
                if (shown == nullptr) {
                    shown = dialog;
                    form.fill(dialog);
                }
                EXPECT_EQ(dialog, shown);
                auto* edit = dialog->findChild<QLineEdit*>("nameEdit");
                auto* problem = dialog->findChild<QLabel*>("nameProblem");
                // Emptying the field takes the note away: a missing name is not reported while
                // typing, only at Done.
                edit->clear();
                // Asks whether the label would show within the dialog, which does not depend on
                // the dialog being on screen.
                EXPECT_FALSE(problem->isVisibleTo(dialog));
                QTest::keyClicks(edit, typed);
                EXPECT_EQ(edit->text(), typed);
                EXPECT_TRUE(problem->isVisibleTo(dialog));
                EXPECT_EQ(problem->text(), "Not a variable name: " + reason);
                done(dialog);
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_EQ(edit->text(), typed);
            });
        }
        // The last turn uses the longest valid name, which must bring up no note and close the
        // form.
        driver.queue([&](QDialog* dialog) {
            EXPECT_EQ(dialog, shown);
            auto* edit = dialog->findChild<QLineEdit*>("nameEdit");
            edit->clear();
            QTest::keyClicks(edit, taken);
            EXPECT_FALSE(dialog->findChild<QLabel*>("nameProblem")->isVisibleTo(dialog));
            done(dialog);
        });
        form.run();
        // Five refused names and the accepted one, six turns of one form.
        EXPECT_EQ(driver.dialogTitles(), std::vector<QString>(refused.size() + 1, form.title));
        std::vector<QString> texts;
        for (const SeenBox& box : driver.boxes()) {
            texts.push_back(box.text);
        }
        std::vector<QString> expected;
        for (const auto& [typed, reason] : refused) {
            // The box repeats the same reason as the note under the field, with the name in front
            // and the result behind.
            expected.push_back("The variable is named '" + typed + "', but " + reason +
                               "\nVariable not added.");
        }
        EXPECT_EQ(texts, expected);
        // The same name is used in all three rounds, so each list getting its own variable shows
        // that names are compared within a kind.
        ASSERT_EQ(form.made.size(), 1);
        EXPECT_EQ(form.made[0]->getVariable()->Name(), taken.toStdString());
    }
}

TEST(MemoryFlagsTest, ConflictingFlagsAreNamedRuleByRule) {
    struct Case {
        QStringList flags;
        QString lines;
    };
    // The message has one line per broken rule, not one per pair. With all three access flags set,
    // read-write against write-only is one line, and either of them against read-only is the
    // second. Allocating and copying host memory do not exclude each other; each excludes the use
    // of a host pointer.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"CL_MEM_READ_WRITE", "CL_MEM_USE_HOST_PTR"}, ""},
        {{"CL_MEM_READ_ONLY", "CL_MEM_WRITE_ONLY", "CL_MEM_READ_WRITE"},
         "CL_MEM_READ_WRITE and CL_MEM_WRITE_ONLY are mutually exclusive\n"
         "CL_MEM_READ_WRITE or CL_MEM_WRITE_ONLY and CL_MEM_READ_ONLY are mutually exclusive\n"},
        {{"CL_MEM_USE_HOST_PTR", "CL_MEM_ALLOC_HOST_PTR", "CL_MEM_COPY_HOST_PTR"},
         "CL_MEM_ALLOC_HOST_PTR and CL_MEM_USE_HOST_PTR are mutually exclusive\n"
         "CL_MEM_COPY_HOST_PTR and CL_MEM_USE_HOST_PTR are mutually exclusive\n"},
        {{"CL_MEM_HOST_NO_ACCESS", "CL_MEM_HOST_READ_ONLY", "CL_MEM_HOST_WRITE_ONLY"},
         "CL_MEM_HOST_WRITE_ONLY and CL_MEM_HOST_READ_ONLY are mutually exclusive\n"
         "CL_MEM_HOST_WRITE_ONLY or CL_MEM_HOST_READ_ONLY and CL_MEM_HOST_NO_ACCESS are "
         "mutually exclusive\n"},
    };
    for (const Case& c : cases) {
        // The list owns the items, so it has to live until the check below is done with the
        // pointers.
        QListWidget list;
        list.addItems(c.flags);
        QList<QListWidgetItem*> items;
        for (int row = 0; row < list.count(); ++row) {
            items << list.item(row);
        }
        QString message;
        // The result is true when no rule was broken.
        EXPECT_EQ(VariableCreator::validateMemoryFlags(items, message), c.lines.isEmpty());
        // The heading is written even when the flags are fine, so a caller has to go by the return
        // value and not by an empty message.
        EXPECT_EQ(message, "Error in selecting memory flags:\n" + c.lines);
    }
}

// Picks exactly the given flags and accepts. With `preselected` it first notes what the window
// started with; that list has to outlive the dialog.
ModalDriver::Handler ChooseFlags(QStringList flags, QStringList* preselected = nullptr) {
    return [flags, preselected](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Memory options");
        auto* list = dialog->findChild<QListWidget*>("flagList");
        if (preselected != nullptr) {
            for (QListWidgetItem* item : list->selectedItems()) {
                *preselected << item->text();
            }
        }
        // The window opens with the last choice selected, which would otherwise be added to the
        // new one.
        list->clearSelection();
        for (const QString& flag : flags) {
            // Takes the first match without a check, so a flag passed in must be spelled as in the
            // list.
            list->findItems(flag, Qt::MatchExactly).front()->setSelected(true);
        }
        dialog->accept();
    };
}

TEST_F(VariableCreatorTest, MemoryFlagsChooserRefusesConflictsAndCarriesTheLastChoice) {
    // The first choice breaks a rule and is refused, the second is valid and is the one kept.
    driver.queue(ChooseFlags({"CL_MEM_READ_ONLY", "CL_MEM_READ_WRITE"}));
    driver.queue(ChooseFlags({"CL_MEM_READ_WRITE", "CL_MEM_USE_HOST_PTR"}));
    QMetaObject::invokeMethod(creator, "setMemoryOptions");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Error in selecting memory flags:\nCL_MEM_READ_WRITE or CL_MEM_WRITE_ONLY and "
              "CL_MEM_READ_ONLY are mutually exclusive\n");
    EXPECT_EQ(creator->memoryFlags(), "CL_MEM_READ_WRITE,CL_MEM_USE_HOST_PTR");

    // The next buffer starts with that choice; the chooser pre-selects it; nothing is valid too.
    driver.queue(FillBuffer("next", "2", 1));
    creator->getBuffer(nullptr);
    ASSERT_EQ(buffers.size(), 1);
    EXPECT_EQ(buffers[0]->getVariable()->MemoryFlags(), "CL_MEM_READ_WRITE,CL_MEM_USE_HOST_PTR");
    QStringList preselected;
    driver.queue(ChooseFlags({}, &preselected));
    QMetaObject::invokeMethod(creator, "setMemoryOptions");
    // The order in which a list widget returns its selection is not fixed, hence the sort before
    // comparing.
    preselected.sort();
    EXPECT_EQ(preselected, QStringList({"CL_MEM_READ_WRITE", "CL_MEM_USE_HOST_PTR"}));
    // Choosing nothing is accepted and clears the former flags instead of keeping them.
    EXPECT_EQ(creator->memoryFlags(), "");
}

struct ImageForm {
    QString name, file;
    int ioMode, width, height;
    QString dataType, order;
};

// Defaults to an input image of 2 x 3. As with FillBuffer, one handler is one attempt, and the
// values are copied since the handler runs later.
ModalDriver::Handler FillImage(const QString& name, const QString& file, int ioMode = 0,
                               int width = 2, int height = 3,
                               const QString& dataType = "CL_UNORM_INT8",
                               const QString& order = "CL_BGRA") {
    const ImageForm form{name, file, ioMode, width, height, dataType, order};
    return [form](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("nameEdit")->setText(form.name);
        QWidget* selector = dialog->findChild<QWidget*>("imageSelector");
        selector->findChild<QLineEdit*>()->setText(form.file);
        // The size boxes and the two lists have no names of their own here and are taken by
        // position: width before height, channel type before channel order. Changing that order in
        // the selector would swap the values without an error.
        const QList<QSpinBox*> sizes = selector->findChildren<QSpinBox*>();
        // Set after the path, so the size asked for by the test is the one that stands when the
        // form is accepted.
        sizes.at(0)->setValue(form.width);
        sizes.at(1)->setValue(form.height);
        const QList<QComboBox*> boxes = selector->findChildren<QComboBox*>();
        boxes.at(0)->setCurrentIndex(boxes.at(0)->findText(form.dataType));
        boxes.at(1)->setCurrentIndex(boxes.at(1)->findText(form.order));
        dialog->findChild<QComboBox*>("ioModeBox")->setCurrentIndex(form.ioMode);
        // The form checks its input on accept as well: the refused attempts in the tests below
        // pass through this line.
        dialog->accept();
    };
}

// Needs KIT_TEST_HOME to be set; without it the path would be /images at the root of the file
// system. The folder is shared by the tests and kept between runs, so each test uses a file name
// of its own.
QString TestDir() {
    const QString dir = QString::fromLocal8Bit(std::getenv("KIT_TEST_HOME")) + "/images";
    QDir().mkpath(dir);
    return dir;
}

TEST_F(VariableCreatorTest, ImageFormRefusesMissingInputsAndStoresThePicturesPixelsAsFloats) {
    QImage picture(2, 3, QImage::Format_RGB32);
    // Green with one red corner, so that swapped channels or a wrong start show up in the first
    // pixels. PNG keeps the values exactly.
    picture.fill(QColor(0, 255, 0));
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    const QString path = TestDir() + "/pic.png";
    ASSERT_TRUE(picture.save(path));

    // Three attempts in one call: an input image needs a name and a source, an output image a name
    // alone, and the third is complete.
    driver.queue(FillImage("in", ""));  // Input without a source
    driver.queue(FillImage("", "", 1)); // Output without a name
    driver.queue(FillImage("in", path, 0, 2, 3, "CL_FLOAT", "CL_RGBA"));
    creator->getImage(nullptr);
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Input variable!\nName and Source can't be empty.\nVariable not added.");
    EXPECT_EQ(driver.boxes()[1].text,
              "Output variable!\nName can't be empty.\nVariable not added.");
    EXPECT_EQ(driver.dialogTitles().front(), "Create Image Variable");
    ASSERT_EQ(images.size(), 1);
    const auto* image = dynamic_cast<VornakImageVariable*>(images[0]->getVariable());
    EXPECT_EQ(image->Name(), "in");
    EXPECT_EQ(image->SourceValue(), path.toStdString());
    EXPECT_EQ(image->ChannelDataType(), "CL_FLOAT");
    EXPECT_EQ(image->ChannelOrder(), "CL_RGBA");
    EXPECT_EQ(image->FullDataType(), "image2d_t");
    // Each 8-bit channel v of the picture becomes the float v / 255, alpha 1.
    ASSERT_EQ(image->ImageDataSize(), 2 * 3 * 16);
    const auto* floats = reinterpret_cast<const float*>(image->ImageData());
    // The first two pixels of the top row: the red corner gives 1, 0, 0, 1 and its green neighbour
    // 0, 1, 0, 1.
    EXPECT_EQ(std::vector<float>(floats, floats + 8), std::vector<float>({1, 0, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(
        ChildTexts(item("Images", "in")),
        QStringList({"Data type: image2d_t", "Source: " + path, "Access Qualifier: __read_only",
                     "Width: 2", "Height: 3", "Channel data type: CL_FLOAT",
                     "Channel order: CL_RGBA", "IO Mode: Input"}));

    // An output image needs no picture and holds no bytes.
    driver.queue(FillImage("out", "", 1));
    creator->getImage(nullptr);
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(dynamic_cast<VornakImageVariable*>(images[1]->getVariable())->ImageData(), nullptr);
}

TEST_F(VariableCreatorTest, UnreadablePictureFilesLeaveTheFormAsTextsAndAddNothing) {
    const QString text = TestDir() + "/notes.txt";
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
    }
    const QString missing = TestDir() + "/missing.png";
    driver.queue(FillImage("a", text));
    // Unlike a missing name, a file that cannot be read is no refusal inside the form: the error
    // leaves getImage as an exception, whose text ThrownBy returns. The search from position 0
    // tests that the text begins with this sentence, leaving what follows open.
    EXPECT_EQ(ThrownBy([&] {
                  creator->getImage(nullptr);
              }).rfind(text.toStdString() + " is of invalid image format.\n", 0),
              0u);
    // The name used by the failed attempt is free to be used again, since nothing was added.
    driver.queue(FillImage("a", missing));
    EXPECT_EQ(ThrownBy([&] { creator->getImage(nullptr); }),
              "Failed to open image file " + missing.toStdString());
    // Neither failure may leave a half-made image in the store.
    EXPECT_TRUE(images.isEmpty());

    // Through the Add command the text reaches the user the way an uncaught error does.
    driver.queue([](QDialog* dialog) {
        qobject_cast<QInputDialog*>(dialog)->setTextValue("Image");
        dialog->accept();
    });
    driver.queue(FillImage("a", missing));
    // Here the exception must not reach the caller: the command is run as a menu would run it, and
    // the text ends in a box.
    QMetaObject::invokeMethod(creator, "addVariable");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Vornak Error");
    EXPECT_EQ(driver.boxes()[0].text, "Failed to open image file " + missing);
}

// A picture's pixels become the image's in its channel order and type (8-bit v: v / 255 for float
// and normalized channels, v for integer ones; one channel takes the grey level); a format that
// is no image format is refused naming the mismatch, and so is a picture of another size than
// the image's, as the run finds it when the file was replaced since (naming both sizes).
TEST_F(VariableCreatorTest, PicturesBecomeTheImagesPixelsOrAreRefusedWithTheMismatch) {
    // One orange and one blue pixel. Orange has three different channel values, so each swap of
    // channels changes the bytes.
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 128, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    const QString path = TestDir() + "/orange.png";
    ASSERT_TRUE(picture.save(path));
    // Makes an image without pixels. Note the order: the lambda takes the channel order first, the
    // constructor the channel type first.
    const auto image = [](const std::string& order, const std::string& type, unsigned width = 2,
                          unsigned height = 1) {
        return std::make_unique<VornakImageVariable>("img", "__global", "__read_only", type, order,
                                                     width, height, ARG_INPUT, "", false);
    };
    // Low byte first, as the images hold their 16-bit values in memory.
    const auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    const auto f32 = [](float v) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // `first` also gives the size of a pixel, from which the loop derives the size of the whole
    // image.
    struct Case {
        std::string order, type;
        std::vector<uint8_t> first; // the bytes of pixel (0, 0), orange
    };
    // Traced for orange, 255, 128, 0. BGRA turns it into 0, 128, 255 and alpha 255. One channel
    // takes (11 * 255 + 16 * 128) / 32 = 151. A 16-bit channel takes v * 257, so 255 becomes
    // 65535. The signed 8-bit type scales to 127, which makes 128 into 64 after rounding. In 5-6-5
    // the green is 128 / 255 * 63, rounded to 32. RG drops blue and alpha.
    const Case cases[] = {
        {"CL_BGRA", "CL_UNORM_INT8", {0, 128, 255, 255}},
        {"CL_RGBA", "CL_UNORM_INT8", {255, 128, 0, 255}},
        {"CL_RGBA", "CL_FLOAT", join({f32(1), f32(128 / 255.0f), f32(0), f32(1)})},
        {"CL_R", "CL_UNORM_INT8", {151}}, // grey (11 R + 16 G + 5 B) / 32
        {"CL_RG", "CL_UNORM_INT16", join({u16(65535), u16(128 * 257)})},
        {"CL_RGBA", "CL_UNSIGNED_INT8", {255, 128, 0, 255}},
        {"CL_RGBA", "CL_SIGNED_INT32",
         join({{255, 0, 0, 0}, {128, 0, 0, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}})},
        {"CL_ARGB", "CL_SNORM_INT8", {127, 127, 64, 0}},
        {"CL_RGB", "CL_UNORM_SHORT_565", u16(31 << 11 | 32 << 5)},
    };
    for (const Case& c : cases) {
        auto made = image(c.order, c.type);
        VariableCreator::ReadImageRawData(path, made.get());
        // The picture has two pixels, so the data must be twice as long as the first.
        ASSERT_EQ(made->ImageDataSize(), int(2 * c.first.size())) << c.order << " " << c.type;
        EXPECT_EQ(std::vector<uint8_t>(made->ImageData(), made->ImageData() + c.first.size()),
                  c.first)
            << c.order << " " << c.type;
    }

    // BGRA goes with 8-bit types alone, so the pair is refused although each part is valid by
    // itself; the text names the pair and the reason.
    EXPECT_EQ(ThrownBy([&] {
                  VariableCreator::ReadImageRawData(path, image("CL_BGRA", "CL_FLOAT").get());
              }),
              "Image img cannot take the picture " + path.toStdString() +
                  ": CL_BGRA / CL_FLOAT is not an image format: channel order CL_BGRA takes "
                  "8-bit channel types only.");

    // The picture replaced by one of another size after the image was made of it.
    auto made = image("CL_BGRA", "CL_UNORM_INT8");
    // The first read succeeds; it is the file that changes afterwards, under the same path.
    VariableCreator::ReadImageRawData(path, made.get());
    QImage square(3, 3, QImage::Format_RGB32);
    square.fill(Qt::white);
    ASSERT_TRUE(square.save(path));
    // Reading again into the same 2 x 1 image must fail and name both sizes, rather than fill the
    // image with pixels that do not fit.
    EXPECT_EQ(ThrownBy([&] { VariableCreator::ReadImageRawData(path, made.get()); }),
              "The picture " + path.toStdString() +
                  " is 3 x 3 pixels, image img is 2 x 1: pick the picture again in the image's "
                  "dialog, or one of 2 x 1 pixels.");
    // The form's size, changed after the picture was chosen, is refused the same way.
    driver.queue(FillImage("a", path, 0, 3, 4));
    EXPECT_EQ(ThrownBy([&] { creator->getImage(nullptr); }),
              "The picture " + path.toStdString() +
                  " is 3 x 3 pixels, image a is 3 x 4: pick the picture again in the image's "
                  "dialog, or one of 3 x 4 pixels.");
    EXPECT_TRUE(images.isEmpty());
}

TEST_F(VariableCreatorTest, SamplerFormCreatesAndEditsInPlace) {
    // A buffer with the name the sampler is about to take: names need to differ within a kind
    // only.
    Into(store, VariableStore::BuffersCategory) << Buffer("shared", "float");
    reinitialize();
    // Accepts the form as it starts. The name is empty and the repeating mode lacks normalized
    // coordinates, and the warning is about the name, so the name is checked first.
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Create Sampler Variable");
        EXPECT_FALSE(dialog->findChild<QCheckBox*>("normalizedCheck")->isChecked());
        dialog->accept(); // empty name
    });
    driver.queue([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("nameEdit")->setText("shared");
        dialog->findChild<QCheckBox*>("normalizedCheck")->setChecked(true);
        dialog->findChild<QComboBox*>("addressingBox")->setCurrentText("CL_ADDRESS_REPEAT");
        dialog->findChild<QComboBox*>("filterBox")->setCurrentText("CL_FILTER_LINEAR");
        dialog->accept();
    });
    creator->getSampler(nullptr);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Name can't be empty.\nVariable not added.");
    ASSERT_EQ(samplers.size(), 1);
    // Remembered to show below that an edit changes the sampler within its holder and does not
    // replace it.
    CachedVariable* held = samplers[0];
    const auto* sampler = dynamic_cast<VornakSamplerVariable*>(held->getVariable());
    EXPECT_TRUE(sampler->NormalizedCoordinates());
    EXPECT_EQ(sampler->AddressingMode(), "CL_ADDRESS_REPEAT");
    EXPECT_EQ(sampler->FilteringMode(), "CL_FILTER_LINEAR");
    EXPECT_EQ(ChildTexts(item("Samplers", "shared")),
              QStringList({"Normalized Coordinates: True", "Addressing Mode: CL_ADDRESS_REPEAT",
                           "Filtering Mode: CL_FILTER_LINEAR"}));

    QSignalSpy edited(creator, &VariableCreator::VariableEdited);
    // Clearing the normalized box is valid here only because the mode changes to clamp as well;
    // with the repeat mode from before, Done would be refused.
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QComboBox*>("filterBox")->currentText(), "CL_FILTER_LINEAR");
        dialog->findChild<QLineEdit*>("nameEdit")->setText("renamed");
        dialog->findChild<QCheckBox*>("normalizedCheck")->setChecked(false);
        dialog->findChild<QComboBox*>("addressingBox")->setCurrentText("CL_ADDRESS_CLAMP");
        dialog->accept();
    });
    creator->getSampler(held);
    EXPECT_EQ(samplers, QList<CachedVariable*>({held}));
    EXPECT_EQ(held->getVariable()->Name(), "renamed");
    EXPECT_FALSE(
        dynamic_cast<VornakSamplerVariable*>(held->getVariable())->NormalizedCoordinates());
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(creator->treeView()->currentIndex().data().toString(), "renamed");
}

// OpenCL allows the repeating addressing modes only with normalized coordinates: the form
// refuses the others with the reason, the dialog's first mode staying the default.
TEST_F(VariableCreatorTest, SamplerFormRefusesRepeatingModesWithoutNormalizedCoordinates) {
    // A null mode leaves the form as it opens. The two repeating modes need normalized
    // coordinates, the clamping one works without them.
    const struct {
        const char* mode;
        bool normalized;
        bool refused;
    } cases[] = {
        {nullptr, false, true}, // the dialog's defaults
        {"CL_ADDRESS_REPEAT", false, true},
        {"CL_ADDRESS_MIRRORED_REPEAT", true, false},
        {"CL_ADDRESS_CLAMP", false, false},
    };
    int made = 0;
    for (const auto& c : cases) {
        const QString mode = c.mode != nullptr ? c.mode : "CL_ADDRESS_MIRRORED_REPEAT";
        SCOPED_TRACE(mode.toStdString());
        driver.clear();
        // Numbered by the samplers made so far: both refused rounds and the first successful one
        // use s0, which shows that a refused name is not taken. The last round uses s1.
        const QString name = "s" + QString::number(made);
        driver.queue([&](QDialog* dialog) {
            auto* modes = dialog->findChild<QComboBox*>("addressingBox");
            // The first entry is what the form starts with, which is why the untouched form counts
            // as a refused case.
            EXPECT_EQ(modes->itemText(0), "CL_ADDRESS_MIRRORED_REPEAT");
            dialog->findChild<QLineEdit*>("nameEdit")->setText(name);
            if (c.mode != nullptr) {
                modes->setCurrentText(c.mode);
                dialog->findChild<QCheckBox*>("normalizedCheck")->setChecked(c.normalized);
            }
            dialog->accept();
        });
        // A refused form comes up again and needs a second handler to close it.
        if (c.refused) {
            // The form stays open after the warning; the user gives up.
            driver.queue([](QDialog* dialog) { dialog->reject(); });
        }
        creator->getSampler(nullptr);
        if (c.refused) {
            ASSERT_EQ(driver.boxes().size(), 1u);
            EXPECT_EQ(driver.boxes()[0].text,
                      mode +
                          " works only with normalized coordinates: check \"Normalized "
                          "Coordinates\" or choose another addressing mode.\nVariable not added.");
        } else {
            EXPECT_TRUE(driver.boxes().empty());
            ++made;
        }
        // Compared after every round: a refusal adds nothing, a success exactly one.
        EXPECT_EQ(samplers.size(), made);
    }
}

// The input file's field only shows the chosen path: keys typed after a click on it change
// neither it nor the size typed before.
TEST_F(VariableCreatorTest, TypingIntoTheInputFileFieldChangesNoOtherField) {
    driver.queue([](QDialog* dialog) {
        // Key focus needs an active window, so the dialog is made active and waited for before any
        // focus is checked.
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* size = dialog->findChild<QSpinBox*>("sizeBox");
        size->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), size);
        // The typed 8 replaces the start value, which gives the later check a number the user
        // entered.
        size->selectAll();
        QTest::keyClicks(size, "8");
        ASSERT_EQ(size->value(), 8);
        QLineEdit* path = dialog->findChild<QWidget*>("fileEdit")->findChild<QLineEdit*>();
        QTest::mouseClick(path, Qt::LeftButton);
        // The click takes the focus, as on any field; the keys go where the focus is.
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, path);
        ASSERT_NE(focused, nullptr);
        // Sent to whatever has the focus, not to the path field. Had the focus stayed in the size
        // box, the 2 would turn 8 into 82.
        QTest::keyClicks(focused, "2");
        EXPECT_EQ(size->value(), 8);
        EXPECT_EQ(path->text(), "");
        dialog->reject();
    });
    creator->getBuffer(nullptr);
    // An empty queue shows that the form did open and the checks in the handler were run.
    EXPECT_EQ(driver.pendingHandlers(), 0u);
}

TEST_F(VariableCreatorTest, ShowWarnsForCategoriesOutputBuffersAndImagesWithoutPicture) {
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakBufferVariable("out", "__global", "WRITE_ONLY", VORNAK_FLOAT, 1, "float", 4, "",
                                 false, true, ARG_OUTPUT, "", true));
    Into(store, VariableStore::ImagesCategory) << Image("img");
    // An image whose picture file is gone: the box names the file, and no viewer opens.
    const QString gone = TestDir() + "/gone.png";
    // A file left from an earlier run would make the picture readable and the case meaningless.
    QFile::remove(gone);
    CachedVariable* goneImage = Image("gonePicture");
    // Gives the image a source path that leads nowhere, so the failure comes when the contents are
    // to be shown.
    goneImage->getVariable()->Initialize(gone.toStdString());
    Into(store, VariableStore::ImagesCategory) << goneImage;
    reinitialize();
    // The indexes are taken once, which works because showing a warning does not rebuild the tree.
    const std::vector<std::pair<QModelIndex, QString>> cases = {
        {category("Buffers"), "Please select a specific buffer/image to view its contents"},
        {item("Buffers", "out"), "Cannot show contents of an output buffer variable"},
        {item("Images", "img"), "Cannot show contents of an output image variable"},
        {item("Images", "gonePicture"), "Failed to open image file " + gone},
    };
    for (const auto& [index, text] : cases) {
        driver.clear();
        press(index);
        // Invoked by name, so the warning comes from the slot and does not depend on the action
        // being enabled for the item.
        QMetaObject::invokeMethod(creator, "showVariableContent");
        ASSERT_EQ(driver.boxes().size(), 1u) << text.toStdString();
        EXPECT_EQ(driver.boxes()[0].title, "Warning!");
        EXPECT_EQ(driver.boxes()[0].text, text);
        // Looks for a viewer among the dialog's children: after a warning no empty window may be
        // left.
        EXPECT_TRUE(creator->findChildren<ShowContentDialog*>().isEmpty()) << text.toStdString();
    }
}

TEST_F(VariableCreatorTest, AssignmentModeEnablesAssignOnlyOnVariablesOfTheChosenCategory) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float");
    Into(store, VariableStore::ImagesCategory) << Image("img");
    reinitialize();
    creator->assignButton()->setVisible(true);
    // A kind the tree does not have: with no category to match, neither the Buffers row nor the
    // buffer in it may enable Assign.
    creator->setSelectedType("Uniforms");
    for (const QModelIndex& index : {category("Buffers"), item("Buffers", "buf")}) {
        press(index);
        EXPECT_FALSE(creator->assignButton()->isEnabled());
    }
    creator->setSelectedType("Buffers");
    EXPECT_EQ(creator->selectedType(), "Buffers");
    // Choosing a kind opens its category and leaves the others closed.
    EXPECT_TRUE(creator->treeView()->isExpanded(category("Buffers")));
    EXPECT_FALSE(creator->treeView()->isExpanded(category("Images")));
    // A variable of another kind is pressed before the right one, so the change from disabled to
    // enabled is seen on the same button.
    press(item("Images", "img"));
    EXPECT_FALSE(creator->assignButton()->isEnabled());
    press(item("Buffers", "buf"));
    EXPECT_TRUE(creator->assignButton()->isEnabled());
    creator->assignButton()->setVisible(false);
}

TEST_F(VariableCreatorTest, ChoosingReturnsTheAssignedVariableOrNothing) {
    Into(store, VariableStore::BuffersCategory) << Buffer("buf", "float");
    Into(store, VariableStore::ImagesCategory) << Image("img");
    reinitialize();
    const auto close = [this] {
        for (QPushButton* button : creator->findChildren<QPushButton*>()) {
            if (button->text() == "Close") {
                button->click();
            }
        }
    };
    // What the user does in the running dialog, and what the call then returns.
    const struct {
        const char* what;
        const char* category;
        std::function<void()> act;
        std::optional<QString> expected;
    } cases[] = {
        {"double click", "Buffers",
         [this] {
             press(item("Buffers", "buf"));
             // Sends the signal a double click would cause; like Assign, it ends the dialog with
             // the variable.
             emit creator->treeView()->doubleClicked(item("Buffers", "buf"));
         },
         QString("buf")},
        {"Assign", "Images",
         [this] {
             press(item("Images", "img"));
             creator->assignButton()->click();
         },
         QString("img")},
        {"nothing of the category chosen after an Assign: Assign starts disabled", "Buffers",
         [this, close] {
             EXPECT_FALSE(creator->assignButton()->isEnabled());
             // A click on a disabled button does nothing, so the dialog must still be open
             // afterwards and needs Close to end.
             creator->assignButton()->click();
             EXPECT_TRUE(creator->isVisible());
             close();
         },
         std::nullopt},
        {"Assign on another category's variable, then Close", "Images",
         [this, close] {
             press(item("Buffers", "buf"));
             // The buffer is current but images were asked for, so Assign stays disabled and the
             // dialog open.
             creator->assignButton()->click();
             EXPECT_TRUE(creator->isVisible());
             close();
         },
         std::nullopt},
        {"Close", "Buffers",
         [this, close] {
             // buf is selected and could be assigned, yet Close returns nothing: being current is
             // not being chosen.
             press(item("Buffers", "buf"));
             close();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs while chooseVariable waits, which is when the button is visible and the kind is the
        // one passed in.
        driver.queue([&](QDialog* dialog) {
            EXPECT_EQ(dialog, creator);
            EXPECT_TRUE(creator->assignButton()->isVisible());
            EXPECT_EQ(creator->selectedType(), c.category);
            c.act();
        });
        EXPECT_EQ(creator->chooseVariable(c.category, true, nullptr), c.expected);
        EXPECT_EQ(driver.pendingHandlers(), 0u);
        // Asks whether the button itself is hidden; with the dialog closed it would count as not
        // visible in any case.
        EXPECT_TRUE(creator->assignButton()->isHidden());
    }
}

} // namespace
} // namespace variablestest

namespace variablestest {
namespace {

TEST_F(VariableCreatorTest, ShowOpensTheBufferViewerAndTheSourceRowFollowsTheBuffer) {
    // A random buffer of three chars without a file, so that the viewer has values and the source
    // row starts as "Random values".
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakBufferVariable("rnd", "__global", "WRITE_ONLY", VORNAK_CHAR, 1, "char", 3, "",
                                 true, false, ARG_INPUT, "", true));
    reinitialize();
    press(item("Buffers", "rnd"));
    EXPECT_EQ(ChildTexts(item("Buffers", "rnd")).at(2), "Source: Random values");
    QMetaObject::invokeMethod(creator, "showVariableContent");
    // The viewer does not block the call: it opens as a child of the dialog and is found there
    // once the slot has returned.
    auto* viewer = creator->findChild<ShowBufferContentDialog*>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "rnd");
    EXPECT_TRUE(viewer->isChar());
    EXPECT_EQ(viewer->table()->rowCount(), 3);
    // Compares the last row with the buffer's own text for it, since random values cannot be
    // written down beforehand.
    EXPECT_EQ(viewer->table()->item(2, 0)->text().toStdString(),
              dynamic_cast<VornakBufferVariable*>(buffers[0]->getVariable())->asString(2, 0));
    // The viewer may have saved the buffer under a new source; the row shows the source itself.
    EXPECT_EQ(ChildTexts(item("Buffers", "rnd")).at(2), "Source: ");
    // The dialog outlives the test and would keep the viewer as its child, while another test
    // expects to find no content window there.
    delete viewer;
}

// A size the user typed is not replaced by a chosen file unasked: a raw values file (no count)
// leaves it, a CSV file whose count differs asks which to keep (keeping the typed one unless the
// file's is chosen). Without a typed size the CSV file's count is taken as it stands.
TEST_F(VariableCreatorTest, ATypedSizeIsKeptWhenAValuesFileIsChosen) {
    // One choice of a file: what was typed before it, what the file reports, and the size that
    // must stand afterwards.
    struct Case {
        const char* typed;                  // empty: the size is left as the form starts
        int fileCount;                      // 0: a raw file
        QMessageBox::StandardButton answer; // to the question, NoButton: none asked
        int size;
        bool asked;
    };
    // Without a typed size the count is taken, and a raw file leaves the start value 1. A typed 5
    // against a count of 5 asks nothing, against 10 it asks. Yes takes the 10; No and Escape both
    // keep the 5, so closing the question loses nothing.
    const Case cases[] = {{"", 10, QMessageBox::NoButton, 10, false},
                          {"", 0, QMessageBox::NoButton, 1, false},
                          {"4194304", 0, QMessageBox::NoButton, 4194304, false},
                          {"5", 5, QMessageBox::NoButton, 5, false},
                          {"5", 10, QMessageBox::No, 5, true},
                          {"5", 10, QMessageBox::Yes, 10, true},
                          {"5", 10, QMessageBox::Escape, 5, true}};
    for (const Case& c : cases) {
        driver.clear();
        if (c.answer != QMessageBox::NoButton) {
            driver.answer(c.answer);
        }
        driver.queue([&c](QDialog* dialog) {
            auto* sizeBox = dialog->findChild<QSpinBox*>("sizeBox");
            if (*c.typed != '\0') {
                auto* field = sizeBox->findChild<QLineEdit*>();
                field->selectAll();
                // Typed key by key, because it is the typing that makes the size the user's own.
                QTest::keyClicks(field, c.typed);
            }
            // Sends the count the way the file field does, so no real file is needed. The
            // question, if any, is answered within this call and the size can be read on the next
            // line.
            emit dialog->findChild<FileLineEdit*>("fileEdit")->sendFileLineNumbers(c.fileCount);
            EXPECT_EQ(sizeBox->value(), c.size) << c.typed << " " << c.fileCount;
            dialog->reject();
        });
        creator->getBuffer(nullptr);
        EXPECT_EQ(driver.pendingHandlers(), 0u);
        ASSERT_EQ(driver.boxes().size(), c.asked ? 1u : 0u) << c.typed << " " << c.fileCount;
        if (c.asked) {
            EXPECT_EQ(driver.boxes()[0].text,
                      "The file holds 10 values, Size is 5.\nWhich size should the buffer have?");
            // Return keeps what was typed.
            EXPECT_EQ(driver.boxes()[0].defaultButton, "Keep size 5");
        }
    }
}

TEST_F(VariableCreatorTest, ACsvFileSetsTheSizeAndAnEditedImageKeepsItsHolder) {
    driver.queue([](QDialog* dialog) {
        auto* file = dialog->findChild<FileLineEdit*>("fileEdit");
        // No size was typed before, so the count goes straight into the box without a question.
        emit file->sendFileLineNumbers(10);
        EXPECT_EQ(dialog->findChild<QSpinBox*>("sizeBox")->value(), 10);
        dialog->reject();
    });
    creator->getBuffer(nullptr);
    EXPECT_EQ(driver.pendingHandlers(), 0u);

    CachedVariable* held = Image("img");
    Into(store, VariableStore::ImagesCategory) << held;
    reinitialize();
    QSignalSpy edited(creator, &VariableCreator::VariableEdited);
    // The form opens with the image's own values, among them the cleared read-output box, which
    // starts checked for a new image. The type field shows image2d_t but cannot be changed. Only
    // then is the form filled and accepted.
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("nameEdit")->text(), "img");
        EXPECT_EQ(dialog->findChild<QComboBox*>("accessQualifierBox")->currentText(),
                  "__read_only");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("dataTypeEdit")->text(), "image2d_t");
        EXPECT_FALSE(dialog->findChild<QLineEdit*>("dataTypeEdit")->isEnabled());
        EXPECT_FALSE(dialog->findChild<QCheckBox*>("readOutputCheck")->isChecked());
        FillImage("img2", "", 1, 5, 6, "CL_FLOAT", "CL_RGBA")(dialog);
    });
    creator->getImage(held);
    // The same holder with new contents: name, size, mode and channel order all change in it, so
    // what refers to the image goes on referring to it.
    EXPECT_EQ(images, QList<CachedVariable*>({held}));
    const auto* image = dynamic_cast<VornakImageVariable*>(held->getVariable());
    EXPECT_EQ(image->Name(), "img2");
    EXPECT_EQ(image->Width(), 5u);
    EXPECT_EQ(image->Height(), 6u);
    EXPECT_EQ(image->IOMode(), ARG_OUTPUT);
    EXPECT_EQ(image->ChannelOrder(), "CL_RGBA");
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(creator->treeView()->currentIndex().data().toString(), "img2");
}

} // namespace
} // namespace variablestest

namespace variablestest {
namespace {

// The label texts of a form's grid, row by row (column 0), and what the form offers.
// The labels a user sees, as they read: top to bottom, left to right.
QStringList Labels(QDialog* dialog) {
    QList<QLabel*> shown;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // Leaves out the note about the name, which shows up only for bad names, and the labels of
        // hidden fields.
        if (label->objectName() != "nameProblem" && label->isVisibleTo(dialog)) {
            shown << label;
        }
    }
    // Compares the middle of each label and not its top edge, so labels of different height in one
    // line count as one row. Within a row the left one comes first, and the stable sort keeps
    // labels at the same point in the order they were found.
    std::stable_sort(shown.begin(), shown.end(), [dialog](const QLabel* a, const QLabel* b) {
        const QPoint pa = a->mapTo(dialog, QPoint(0, a->height() / 2));
        const QPoint pb = b->mapTo(dialog, QPoint(0, b->height() / 2));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList texts;
    for (const QLabel* label : shown) {
        texts << label->text();
    }
    return texts;
}

// A form keeps to the screen: one opened over the screen's right edge (where the variables
// dialog may be) moves back onto it, and so does one that grows past it (a long path chosen).
TEST(FormDialogTest, AFormKeepsToTheScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    FormDialog form(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    form.resize(300, 200);
    // Starts 100 pixels before the right edge with a width of 300, so about 200 pixels lie
    // outside.
    form.move(room.right() - 100, room.top() + 20);
    form.show();
    // Waits while events are handled, because the frame and the final position settle after show()
    // has returned.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return room.contains(form.frameGeometry()); }, 5000));
    // The form is to be moved, not made smaller.
    EXPECT_EQ(form.size(), QSize(300, 200));
    // The second way over the edge: it starts 20 pixels in and grows to 10 less than the screen's
    // width. It sticks out by about 10 pixels, yet still fits once it is moved left.
    form.move(room.left() + 20, room.top() + 20);
    form.resize(room.width() - 10, 200);
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return room.contains(form.frameGeometry()); }, 5000));
}

TEST_F(VariableCreatorTest, FormsShowTheirLabelsChoicesAndStartValues) {
    store.restoreStructs({Define("S", {{"int", "a"}})});
    reinitialize();
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(Labels(dialog),
                  QStringList({"Name:", "IO Mode:", "Data type:", "Size:", "Memory flags to use",
                               "Get output buffers' data:"}));
        // The access box exists and holds the value a new buffer gets, but is not shown, so it has
        // no label in the list above either.
        EXPECT_FALSE(dialog->findChild<QComboBox*>("accessBox")->isVisibleTo(dialog));
        EXPECT_EQ(dialog->findChild<QComboBox*>("accessBox")->currentText(), "WRITE_ONLY");
        QStringList types;
        auto* typeBox = dialog->findChild<QComboBox*>("dataTypeBox");
        for (int i = 0; i < typeBox->count(); ++i) {
            types << typeBox->itemText(i);
        }
        // The 61 built-in types of the table and the one struct. Structs follow the built-in ones,
        // so the places 48 and 60 match the rows of the table.
        ASSERT_EQ(types.size(), 62);
        EXPECT_EQ(types.front(), "char");
        EXPECT_EQ(types.at(48), "half");
        EXPECT_EQ(types.at(60), "double16");
        EXPECT_EQ(types.back(), "S");
        auto* size = dialog->findChild<QSpinBox*>("sizeBox");
        EXPECT_EQ(size->minimum(), 1);
        EXPECT_EQ(size->maximum(), 2147483647);
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("readOutputCheck")->isChecked());
        QStringList options;
        for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
            // A star marks the checked button, so one comparison covers the texts, their order and
            // the start option.
            options << radio->text() + (radio->isChecked() ? "*" : "");
        }
        EXPECT_EQ(options, QStringList({"Input file (CSV or binary): *", "Use random values",
                                        "Zero the entire buffer"}));
        EXPECT_NE(dialog->findChild<QGroupBox*>(), nullptr);
        EXPECT_EQ(dialog->findChild<QGroupBox*>()->title(), "Initialization options");
        dialog->reject();
    });
    creator->getBuffer(nullptr);
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(Labels(dialog),
                  QStringList({"Name:", "Access Qualifier:", "Data type:", "Source:", "Width:",
                               "Height:", "Channel Data Type:", "Channel Order:", "Access Mode:",
                               "Memory flags to use", "Get output image data:"}));
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("readOutputCheck")->isChecked());
        auto* selector = dialog->findChild<ImageArgsSelector*>("imageSelector");
        EXPECT_EQ(selector->ChannelDataTypeBox()->count(), 15);
        EXPECT_EQ(selector->ChannelOrderBox()->count(), 13);
        EXPECT_EQ(selector->ChannelOrderBox()->itemText(10), "CL_BGRA");
        auto* io = dialog->findChild<QComboBox*>("ioModeBox");
        // Images offer Input and Output, whereas the buffer form has InOut as its third mode.
        EXPECT_EQ(io->count(), 2);
        EXPECT_EQ(io->itemText(1), "Output");
        dialog->reject();
    });
    creator->getImage(nullptr);
    driver.queue([](QDialog* dialog) {
        EXPECT_EQ(Labels(dialog), QStringList({"Name:", "Addressing Mode:", "Filtering Mode:"}));
        EXPECT_EQ(dialog->findChild<QComboBox*>("addressingBox")->itemText(0),
                  "CL_ADDRESS_MIRRORED_REPEAT");
        EXPECT_EQ(dialog->findChild<QComboBox*>("filterBox")->count(), 2);
        dialog->reject();
    });
    creator->getSampler(nullptr);
    EXPECT_EQ(driver.dialogTitles(),
              std::vector<QString>(
                  {"Create Buffer Variable", "Create Image Variable", "Create Sampler Variable"}));
    // All three forms were rejected, so opening them may leave nothing behind in the store.
    EXPECT_TRUE(buffers.isEmpty() && images.isEmpty() && samplers.isEmpty());
}

} // namespace
} // namespace variablestest

namespace variablestest {
namespace {

TEST_F(VariableCreatorTest, DecliningTheRemovalOfAnAssignedBufferAbandonsTheKindChange) {
    store.restoreStructs({Define("S", {{"int", "a"}})});
    CachedVariable* buffer = Buffer("buf", "float", 4);
    Into(store, VariableStore::BuffersCategory) << buffer;
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kReply));
    cache.AssignVariable("k", 1, buffer);
    reinitialize();
    QSignalSpy edited(creator, &VariableCreator::VariableEdited);
    QSignalSpy deleted(creator, &VariableCreator::VariableDeleted);
    // The No is meant for the removal question that the change into a struct buffer brings up.
    driver.answer(QMessageBox::No);
    // Changes the name, size and type together, so that a change applied before the question would
    // show.
    driver.queue(FillBuffer("renamed", "3", 0, "S", "", "zero"));
    creator->getBuffer(buffer);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Delete Variable");
    EXPECT_EQ(buffers, QList<CachedVariable*>({buffer}));
    // Nothing of the form is kept after the No: old name, old kind and the binding to k. The edit
    // is dropped as a whole and not reduced to the parts that need no removal.
    EXPECT_EQ(buffer->getVariable()->Name(), "buf");
    EXPECT_EQ(buffer->getVariable()->Type(), VORNAK_VAR_BUFFER);
    EXPECT_EQ(cache.GetKernelsForVariable(buffer), "k");
    // No signal either: for listeners the declined change did not take place.
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(deleted.count(), 0);
}

} // namespace
} // namespace variablestest
