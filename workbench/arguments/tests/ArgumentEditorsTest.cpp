// ArgumentEditorsTest.cpp - the cells of the argument tables: value validation and completion,
// the struct value dialog and the __local size editor.
#include "VariablesTestSupport.h"

#include "arguments/ArgumentBinding.h"
#include "arguments/ArgumentEditors.h"
#include "variables/VariableStore.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

namespace {

// The event goes straight to the widget and is handled before the call returns, so the window
// needs neither to be shown nor to be active and a check may follow at once.
void LoseFocus(QWidget* widget) {
    QFocusEvent event(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(widget, &event);
}

// Only the handler of the widget runs; the application's own focus widget does not change. A test
// that needs the focus-in behaviour of a cell must call this itself.
void GainFocus(QWidget* widget) {
    QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(widget, &event);
}

// A press at `x` pixels from the left (far to the right of a short text by default).
void Press(QWidget* widget, qreal x = 100) {
    // Only the press is sent, no release, so whatever a test sees afterwards was done by the press
    // handler alone.
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, 2), widget->mapToGlobal(QPointF(x, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The first push button below `root` whose text is `text`, or null.
QPushButton* FindByText(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// An empty cell, or one holding something other than a QLabel, yields a text no test expects, so a
// wrong grid fails a comparison instead of crashing on a null pointer.
QString Label(QGridLayout* grid, int row, int column) {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label != nullptr ? label->text() : "<no label>";
}

// The store whose user structs the editors of one test find; it frees them.
class WithStructs : public testing::Test {
protected:
    void install(std::initializer_list<VornakStructDefinition*> definitions) {
        m_store.restoreStructs(definitions);
    }
    // As a fixture member it outlives the editors, which are locals of the test body and are given
    // its address.
    VariableStore m_store;
};

// The shape of a by-value argument of `element` with `width` components ("int", 4: an int4).
ArgumentShape ValueShape(const std::string& element, int width) {
    // A width of 1 must leave the name bare: "S" stays "S", where "S1" would name another type.
    // ("int", 4) becomes "int4".
    return ShapeOfArgument(width > 1 ? element + std::to_string(width) : element, false);
}

// The kernel cache's record of the __local argument `name` pointing to `elementType`.
ArgumentBinding LocalArgument(const std::string& name, const std::string& elementType,
                              const std::string& accessQualifier) {
    // The shape is computed from bindingType, so that field has to be filled first. For the
    // element type "float4" both type texts are "float4*".
    ArgumentBinding argument;
    argument.name = name;
    argument.type = argument.bindingType = elementType + "*";
    argument.addressQualifier = "__local";
    argument.accessQualifier = accessQualifier;
    argument.shape = ShapeOfArgument(argument.bindingType, true);
    return argument;
}

} // namespace

TEST(UniformLineEdit, ValidatorLetsOnlyNumberListsThrough) {
    // The cell is four wide, yet "1" alone is acceptable: the validator checks the form of the
    // list and not the number of values. It does not check that each item is a number either, as
    // "." and "1.2.3" pass.
    UniformLineEdit edit(nullptr, ValueShape("float", 4), 0);
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {{"1", QValidator::Acceptable},     {"-1,2.5,.,3", QValidator::Acceptable},
                 {"1.2.3", QValidator::Acceptable}, {"-0.5,-7", QValidator::Acceptable},
                 {"1,", QValidator::Intermediate},  {"-", QValidator::Intermediate},
                 {"1e5", QValidator::Invalid},      {"+1", QValidator::Invalid},
                 {"1, 2", QValidator::Invalid},     {"--1", QValidator::Invalid},
                 {"1,,2", QValidator::Invalid},     {"1|2", QValidator::Invalid},
                 {"a", QValidator::Invalid}};
    for (const auto& c : cases) {
        QString text = c.text;
        // validate() takes both arguments by non-const reference, hence the local copies; the
        // cursor is put behind the last character, as after typing.
        int position = text.size();
        EXPECT_EQ(edit.validator()->validate(text, position), c.state) << c.text;
    }
}

TEST(UniformLineEdit, CompletesShortVectorsOnFocusLossAndPress) {
    // A short list is filled up by repeating its last value: "1,2" at width 4 gives "1,2,2,2", and
    // "1," drops its empty tail first and gives "1,1,1,1". A list that is too long is not cut, and
    // an empty cell stays empty.
    const struct {
        int width;
        const char* typed;
        const char* completed;
    } cases[] = {{4, "1,2", "1,2,2,2"}, {4, "1,2,3,4,5", "1,2,3,4,5"}, {4, "", ""},
                 {1, "7", "7"},         {4, "1,", "1,1,1,1"},          {3, "-2", "-2,-2,-2"}};
    for (const auto& c : cases) {
        // Each way of completing gets an editor of its own, so that the second one does not start
        // from a text the first has already completed.
        UniformLineEdit byFocus(nullptr, ValueShape("int", c.width), 3);
        QSignalSpy done(&byFocus, &UniformLineEdit::doneEditingTableLine);
        byFocus.setText(c.typed);
        LoseFocus(&byFocus);
        EXPECT_EQ(byFocus.text(), c.completed) << c.typed;
        // This has to stop the test on failure, because the next line indexes the first recorded
        // signal.
        ASSERT_EQ(done.count(), 1) << c.typed;
        EXPECT_EQ(done[0][0].value<UniformLineEdit*>(), &byFocus);

        UniformLineEdit byPress(nullptr, ValueShape("int", c.width), 3);
        QSignalSpy pressed(&byPress, &UniformLineEdit::doneEditingTableLine);
        byPress.setText(c.typed);
        Press(&byPress);
        EXPECT_EQ(byPress.text(), c.completed) << c.typed;
        // A press completes the text but does not announce it; the owner hears of the value only
        // at the next focus loss or Return.
        EXPECT_EQ(pressed.count(), 0);
    }
    // The press is not passed on to the line edit: the cursor stays where it was.
    UniformLineEdit complete(nullptr, ValueShape("int", 2), 0);
    // The width makes the default press at x = 100 fall inside the widget and to the right of the
    // short text.
    complete.resize(200, 20);
    complete.setText("10,20");
    complete.setCursorPosition(0);
    Press(&complete);
    EXPECT_EQ(complete.cursorPosition(), 0);
    EXPECT_FALSE(complete.hasSelectedText());
    // The plain line edit is the control: the same press moves its cursor behind the five
    // characters of "10,20". Without it, the cursor check above would also pass if the press had
    // no effect on any line edit.
    QLineEdit plain;
    plain.resize(200, 20);
    plain.setText("10,20");
    plain.setCursorPosition(0);
    Press(&plain);
    EXPECT_EQ(plain.cursorPosition(), 5); // what a press passed on would have done
    // Every focus loss signals, changed or not.
    UniformLineEdit edit(nullptr, ValueShape("float", 2), 1);
    QSignalSpy done(&edit, &UniformLineEdit::doneEditingTableLine);
    edit.setText("1,2");
    LoseFocus(&edit);
    LoseFocus(&edit);
    EXPECT_EQ(done.count(), 2);
    EXPECT_EQ(edit.Position(), 1u);
}

// Return and Enter take a typed value at once, without waiting for the focus to move: the owner
// stores it then, so the autosave that follows keeps it. Other keys take nothing.
TEST(CellEditors, ReturnAndEnterCommitTheTypedValue) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        UniformLineEdit value(nullptr, ValueShape("int", 4), 2);
        QSignalSpy done(&value, &UniformLineEdit::doneEditingTableLine);
        // Typed keys pass through the validator, unlike setText(), so every prefix has to be
        // allowed: "1", then "1,", which is merely intermediate, then "1,2".
        QTest::keyClicks(&value, "1,2");
        EXPECT_EQ(done.count(), 0) << key;
        QTest::keyClick(&value, key);
        EXPECT_EQ(value.text(), "1,2,2,2") << key;
        ASSERT_EQ(done.count(), 1) << key;
        EXPECT_EQ(done[0][0].value<UniformLineEdit*>(), &value);

        LocalBufferLineEdit size(nullptr, LocalArgument("scratch", "float", "NONE"), 1);
        // The validator is a child of the editor and is freed with it.
        size.setValidator(new QIntValidator(1, 2147483647, &size));
        // An empty cell without focus holds the placeholder as its real text. Gaining focus
        // removes it, so the typed digits become the whole text.
        GainFocus(&size);
        QSignalSpy sized(&size, &LocalBufferLineEdit::doneEditingTableLine);
        QTest::keyClicks(&size, "64");
        EXPECT_EQ(sized.count(), 0) << key;
        QTest::keyClick(&size, key);
        ASSERT_EQ(sized.count(), 1) << key;
        EXPECT_EQ(size.text(), "64");
    }
}

TEST_F(WithStructs, ReturnInAStructCellTakesNothingAndReturnInTheGetterIsDone) {
    VornakStructDefinition* s = Define("S", {{"float2", "a"}, {"int", "b"}});
    install({s});
    UniformLineEdit cell(nullptr, ValueShape("S", 1), 0, &m_store);
    QSignalSpy done(&cell, &UniformLineEdit::doneEditingTableLine);
    QTest::keyClick(&cell, Qt::Key_Return);
    // A struct cell gets its value from the dialog, so Return in the cell itself has nothing to
    // commit.
    EXPECT_EQ(done.count(), 0);

    // The key still reaches the dialog around a field editor: Return there is its default button.
    ModalDriver driver;
    // The step is queued before the press because the dialog opens and closes within Press(); the
    // checks after it already see the result.
    driver.queue([](QDialog* dialog) {
        auto* getter = dynamic_cast<StructUniformGetter*>(dialog);
        // A failed ASSERT leaves only this lambda, not the test, and needs a function that returns
        // void.
        ASSERT_NE(getter, nullptr);
        getter->FieldEditors()[0]->setText("1");
        getter->FieldEditors()[1]->setText("2");
        QTest::keyClick(getter->FieldEditors()[0], Qt::Key_Return);
    });
    Press(&cell);
    // The float2 field held just "1" and is completed to "1,1" before the dialog reads it; the int
    // field adds "2" behind the "|".
    EXPECT_EQ(cell.text(), "1,1|2");
    EXPECT_EQ(done.count(), 1);
}

TEST(UniformLineEdit, CombinedTextTurnsFieldSeparatorsIntoCommas) {
    UniformLineEdit edit(nullptr, ValueShape("S", 1), 0);
    edit.setText("1,2|3|4.5");
    // The combined text is a converted copy: the cell keeps its "|" separators, which the dialog
    // needs to tell the fields apart.
    EXPECT_EQ(edit.getCombinedText(), "1,2,3,4.5");
    EXPECT_EQ(edit.text(), "1,2|3|4.5");
}

// Nothing is installed in the store, so the lookup fails. It happens on the press only: losing
// focus leaves the text alone, while the press shows the box and empties the cell.
TEST_F(WithStructs, UnknownStructTypeReportsAndClearsWithoutSignal) {
    UniformLineEdit edit(nullptr, ValueShape("Undefined", 1), 0, &m_store);
    QSignalSpy done(&edit, &UniformLineEdit::doneEditingTableLine);
    edit.setText("1,2");
    LoseFocus(&edit);
    EXPECT_EQ(edit.text(), "1,2");
    ModalDriver driver;
    Press(&edit);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Failed to find struct definition");
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(done.count(), 0);
}

TEST_F(WithStructs, GetterShowsOneRowPerPlainFieldWithItsValue) {
    VornakStructDefinition* s = Define("S", {{"float2", "a"}, {"int", "b"}});
    install({s});
    // The value is split at "|", one piece for each field in order: "1,2" goes to the float2 and
    // "3" to the int. The commas stay within a field.
    StructUniformGetter getter(s, "1,2|3", nullptr);
    EXPECT_EQ(getter.windowTitle(), "S");
    auto* grid = qobject_cast<QGridLayout*>(getter.layout());
    ASSERT_NE(grid, nullptr);
    const QList<UniformLineEdit*>& editors = getter.FieldEditors();
    ASSERT_EQ(editors.size(), 2);
    EXPECT_EQ(Label(grid, 0, 0), "S/float2");
    EXPECT_EQ(Label(grid, 0, 1), "a");
    EXPECT_EQ(editors[0]->text(), "1,2");
    EXPECT_EQ(editors[0]->Width(), 2);
    // Type() is the component type without the width, so float2 is told by "float" together with
    // Width() 2.
    EXPECT_EQ(editors[0]->Type(), "float");
    EXPECT_EQ(Label(grid, 1, 0), "S/int");
    EXPECT_EQ(Label(grid, 1, 1), "b");
    EXPECT_EQ(editors[1]->text(), "3");
    EXPECT_EQ(editors[1]->Position(), 1u);
    EXPECT_EQ(getter.getValuesAsString(), "1,2|3");
    EXPECT_NE(FindByText(&getter, "Done"), nullptr);
    // Being the default button is what lets Return in a field editor finish the dialog.
    EXPECT_TRUE(FindByText(&getter, "Done")->isDefault());
    EXPECT_NE(FindByText(&getter, "Cancel"), nullptr);

    // Fewer values leave editors empty; more are ignored; an empty field refuses the value.
    StructUniformGetter fewer(s, "5", nullptr);
    EXPECT_EQ(fewer.FieldEditors()[1]->text(), "");
    // Reading the values throws while a field is empty; the constructor accepts the short text, so
    // a half-filled dialog can still be shown.
    EXPECT_EQ(ThrownBy([&] { fewer.getValuesAsString(); }), "Please fill all fields.");
    StructUniformGetter more(s, "1,1|2|3", nullptr);
    EXPECT_EQ(more.getValuesAsString(), "1,1|2");

    // A null definition is refused by the constructor itself, before any row is built.
    EXPECT_EQ(ThrownBy([] { StructUniformGetter none(nullptr, "", nullptr); }),
              "Failed to find struct definition");
}

TEST_F(WithStructs, NestedFieldsShowThePathOfTheirOwnStruct) {
    VornakStructDefinition* t = Define("T", {{"float", "f"}});
    VornakStructDefinition* s = Define("S", {{"T", "t"}, {"int", "b"}}, {t});
    install({t, s});
    StructUniformGetter getter(s, "", nullptr);
    auto* grid = qobject_cast<QGridLayout*>(getter.layout());
    // The nested struct has no row of its own: its member t is replaced by the fields of T, which
    // leaves two editors. The path names the struct types, and the second column only the
    // innermost field.
    ASSERT_EQ(getter.FieldEditors().size(), 2);
    EXPECT_EQ(Label(grid, 0, 0), "S/T/float");
    EXPECT_EQ(Label(grid, 0, 1), "f");
    EXPECT_EQ(Label(grid, 1, 0), "S/int");
    EXPECT_EQ(Label(grid, 1, 1), "b");
}

TEST_F(WithStructs, PressOpensTheGetterAndTakesItsValue) {
    VornakStructDefinition* s = Define("S", {{"float2", "a"}, {"int", "b"}});
    install({s});
    UniformLineEdit edit(nullptr, ValueShape("S", 1), 2, &m_store);
    QSignalSpy done(&edit, &UniformLineEdit::doneEditingTableLine);
    edit.setText("1,2|3");

    // Cancel keeps the cell's text and signals nothing; focus loss of a struct cell neither.
    ModalDriver driver;
    driver.queue([](QDialog* dialog) {
        auto* getter = dynamic_cast<StructUniformGetter*>(dialog);
        ASSERT_NE(getter, nullptr);
        // The edit is made so that Cancel has something to discard; the cell must still read
        // "1,2|3" afterwards.
        getter->FieldEditors()[1]->setText("9");
        FindByText(dialog, "Cancel")->click();
    });
    Press(&edit);
    EXPECT_EQ(edit.text(), "1,2|3");
    LoseFocus(&edit);
    EXPECT_EQ(done.count(), 0);

    // Done with an empty field: the box, then the same getter again with the fields as left.
    driver.queue([](QDialog* dialog) {
        auto* getter = dynamic_cast<StructUniformGetter*>(dialog);
        getter->FieldEditors()[0]->setText("4,5");
        getter->FieldEditors()[1]->clear();
        FindByText(dialog, "Done")->click();
    });
    driver.queue([](QDialog* dialog) {
        auto* getter = dynamic_cast<StructUniformGetter*>(dialog);
        // The text set in the previous step is still there, which shows that the refused Done did
        // not rebuild the fields from the cell.
        EXPECT_EQ(getter->FieldEditors()[0]->text(), "4,5");
        getter->FieldEditors()[1]->setText("6");
        FindByText(dialog, "Done")->click();
    });
    // This one press runs both queued steps and the message box between them.
    Press(&edit);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Please fill all fields.");
    EXPECT_EQ(edit.text(), "4,5|6");
    // The refused attempt signals nothing; only the accepted value does.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done[0][0].value<UniformLineEdit*>(), &edit);
    EXPECT_EQ(edit.getCombinedText(), "4,5,6");
    ASSERT_NE(edit.Getter(), nullptr);
    // The getter outlives its closing and belongs to the cell, which frees it as its Qt parent.
    EXPECT_EQ(edit.Getter()->parent(), &edit);
}

TEST(LocalBufferLineEdit, ShowsThePlaceholderWhenEmptyAndSignalsOnEveryFocusLoss) {
    LocalBufferLineEdit edit(nullptr, LocalArgument("scratch", "float4", "NONE"), 4);
    EXPECT_EQ(edit.BufferName(), "__Temp__Local__Buffer__For__scratch");
    EXPECT_EQ(edit.Position(), 4u);
    // Only the "*" is dropped here and the width stays in the name, unlike Type() of a value cell.
    EXPECT_EQ(edit.ElementType(), "float4");
    EXPECT_EQ(edit.AccessQualifier(), "NONE");
    // The hint is the actual text() of the cell, so code reading a size from it must expect this
    // sentence when no size was entered.
    EXPECT_EQ(edit.text(), "Please enter size for the buffer");
    QSignalSpy done(&edit, &LocalBufferLineEdit::doneEditingTableLine);

    GainFocus(&edit);
    EXPECT_EQ(edit.text(), "");
    LoseFocus(&edit);
    EXPECT_EQ(edit.text(), "Please enter size for the buffer");
    EXPECT_EQ(done.count(), 1);

    GainFocus(&edit);
    edit.setText("128");
    LoseFocus(&edit);
    GainFocus(&edit);
    EXPECT_EQ(edit.text(), "128");
    LoseFocus(&edit);
    // The count includes the last focus loss, although "128" had not changed since the one before.
    EXPECT_EQ(done.count(), 3);
    EXPECT_EQ(done[2][0].value<LocalBufferLineEdit*>(), &edit);
}

// The panels connect the two table editors' signals by their signature texts.
TEST(CellEditorSignals, ConnectByTheSignatureTextsThePanelsUse) {
    UniformLineEdit uniform(nullptr, ValueShape("int", 2), 0);
    LocalBufferLineEdit local(nullptr, LocalArgument("l", "int", "NONE"), 1);
    QObject receiver;
    int calls = 0;
    // Signature texts are resolved at run time, so a renamed signal or parameter type still
    // compiles and shows up only as an invalid spy or a failed connect.
    QSignalSpy uniformDone(&uniform, SIGNAL(doneEditingTableLine(UniformLineEdit*)));
    QSignalSpy localDone(&local, SIGNAL(doneEditingTableLine(LocalBufferLineEdit*)));
    ASSERT_TRUE(uniformDone.isValid());
    ASSERT_TRUE(localDone.isValid());
    EXPECT_TRUE(QObject::connect(&uniform, SIGNAL(doneEditingTableLine(UniformLineEdit*)),
                                 &receiver, SLOT(deleteLater())));
    // The null arguments remove every connection from the editor to the receiver. This must come
    // before the lambda is connected with the same receiver, and before the signal fires, as
    // deleteLater() must not be called on an object on the stack.
    QObject::disconnect(&uniform, nullptr, &receiver, nullptr);
    QObject::connect(&uniform, &UniformLineEdit::doneEditingTableLine, &receiver,
                     [&](UniformLineEdit*) { ++calls; });
    LoseFocus(&uniform);
    LoseFocus(&local);
    EXPECT_EQ(uniformDone.count(), 1);
    EXPECT_EQ(localDone.count(), 1);
    EXPECT_EQ(calls, 1);
}
