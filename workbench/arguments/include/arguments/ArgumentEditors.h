// ArgumentEditors.h - the cells of the argument tables through which an argument's data is typed:
// the by-value cell editor with its struct value dialog and the __local size cell editor. Each is
// made for its argument's shape, as the kernel cache's record tells it.
#pragma once

#include "arguments/ArgumentBinding.h"

#include "engine/ArgumentShape.h"

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QString>

#include <optional>
#include <string>

class QGridLayout;
class QPushButton;

namespace Zavik::OpenCL::Tools {

class StructUniformGetter;
class VariableStore;
class VornakStructDefinition;

// The placeholder of an empty __local size editor.
extern const QString LocalBufferSizePlaceholder; // "Please enter size for the buffer"

// The cell editor of a by-value argument: a scalar, a vector ("1,2,3,4") or a user struct (each
// field's components, fields separated by "|"), typed directly or, for a struct, through a
// StructUniformGetter opened by a press.
class UniformLineEdit : public QLineEdit {
    Q_OBJECT
public:
    // `shape` is the argument's (or the struct field's); `variables` (not owned) holds the user
    // structs a struct type is looked up in; an editor of a plain type, such as a field editor of
    // the getter, needs none.
    UniformLineEdit(QWidget* parent, const ArgumentShape& shape, unsigned long position,
                    const VariableStore* variables = nullptr);

    // The text with every "|" turned into ",": the one component list the engine reads.
    QString getCombinedText() const;
    // The value the cell holds: getCombinedText read once, each time the text changed.
    const ArgumentValue& value() const;
    // Repeats the last component of a short vector value up to the width.
    void completeLineData();
    // Struct types: shows the getter of the last press until it is cancelled or gives a value.
    void showGetter();

    int Width() const { return static_cast<int>(mShape.width); }
    // The element type ("float" of a float4 cell), or the struct's name.
    const QString& Type() const { return mType; }
    unsigned long Position() const { return mPosition; }
    StructUniformGetter* Getter() const { return mGetter; }
    // Whether the argument takes a struct (any type that is no built-in scalar or vector).
    bool IsStructType() const;

signals:
    void doneEditingTableLine(UniformLineEdit* line);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What leaving the cell and confirming it with Return share.
    void finishEditing();
    // Struct types: a new getter from the current text, shown (a press, or F2).
    void openGetter();

    ArgumentShape mShape;
    QString mType;
    unsigned long mPosition;
    const VariableStore* mVariables;
    StructUniformGetter* mGetter = nullptr;
    // The value read from the text; none since the text changed.
    mutable std::optional<ArgumentValue> mValue;
};

// The modal dialog in which a by-value struct value is typed field by field: one row per plain
// field in expanded field order (path, field name, editor).
class StructUniformGetter : public QDialog {
public:
    // A null definition throws "Failed to find struct definition".
    StructUniformGetter(VornakStructDefinition* definition, const QString& values, QWidget* parent);

    // The field texts joined by "|"; "Please fill all fields." is thrown when one is empty.
    QString getValuesAsString() const;

    const QList<UniformLineEdit*>& FieldEditors() const { return mFieldEditors; }

private:
    VornakStructDefinition* mDefinition;
    QGridLayout* mGrid;
    QPushButton* mDoneButton;
    QPushButton* mCancelButton;
    QList<UniformLineEdit*> mFieldEditors;
};

// The cell editor of the byte size of a __local pointer argument.
class LocalBufferLineEdit : public QLineEdit {
    Q_OBJECT
public:
    // `argument` is the kernel cache's record of the argument at `position`.
    LocalBufferLineEdit(QWidget* parent, const ArgumentBinding& argument, unsigned long position);

    unsigned long Position() const { return mPosition; }
    // The argument's shape: what the buffer made for it holds.
    const ArgumentShape& Shape() const { return mShape; }
    // The type the argument binds as without its "*": the name of the buffer's element type.
    const std::string& ElementType() const { return mElementType; }
    const std::string& AccessQualifier() const { return mAccessQualifier; }
    // "__Temp__Local__Buffer__For__" followed by the argument name.
    const std::string& BufferName() const { return mBufferName; }

signals:
    void doneEditingTableLine(LocalBufferLineEdit* line);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    unsigned long mPosition;
    ArgumentShape mShape;
    std::string mElementType;
    std::string mAccessQualifier;
    std::string mBufferName;
};

} // namespace Zavik::OpenCL::Tools
