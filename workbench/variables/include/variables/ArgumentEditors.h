// ArgumentEditors.h - the small widgets through which kernel argument data is typed or chosen:
// the by-value cell editor with its struct value dialog, the __local size cell editor, the data
// file chooser of the buffer dialog and the picture chooser of the image dialog.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <string>

class QComboBox;
class QGridLayout;
class QPushButton;
class QSpinBox;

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
    // `variables` (not owned) holds the user structs a struct type is looked up in; an editor of
    // a plain type, such as a field editor of the getter, needs none.
    UniformLineEdit(QWidget* parent, int width, const QString& type, unsigned long position,
                    const VariableStore* variables = nullptr);

    // The text with every "|" turned into ",": the one component list the engine reads.
    QString getCombinedText() const;
    // Repeats the last component of a short vector value up to the width.
    void completeLineData();
    // Struct types: shows the getter of the last press until it is cancelled or gives a value.
    void showGetter();

    int Width() const { return mWidth; }
    const QString& Type() const { return mType; }
    unsigned long Position() const { return mPosition; }
    StructUniformGetter* Getter() const { return mGetter; }
    // Whether the type names a struct (anything that is not a row of the data-type table).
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

    int mWidth;
    QString mType;
    unsigned long mPosition;
    const VariableStore* mVariables;
    StructUniformGetter* mGetter = nullptr;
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
    LocalBufferLineEdit(QWidget* parent, const std::string& argumentName, unsigned long position,
                        const std::string& elementType, const std::string& accessQualifier);

    unsigned long Position() const { return mPosition; }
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
    std::string mElementType;
    std::string mAccessQualifier;
    std::string mBufferName;
};

// The data file chooser of the buffer dialog: a disabled path field and a "..." button.
class FileLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit FileLineEdit(QWidget* parent);

    QLineEdit* PathEdit() const { return mPathEdit; }
    QPushButton* ChooseButton() const { return mChooseButton; }

public slots:
    void chooseFile();

signals:
    // The line count of a chosen CSV file, otherwise 0.
    void sendFileLineNumbers(int lines);

protected:
    // Everything after the file dialog: shows the path, counts a CSV file's lines, remembers the
    // directory and emits the count.
    void takeChosenFile(const QString& path);

private:
    QLineEdit* mPathEdit;
    QPushButton* mChooseButton;
};

// The picture chooser of the image dialog: the path, the picture's width and height and the
// channel data type and order to use.
class ImageArgsSelector : public QWidget {
    Q_OBJECT
public:
    explicit ImageArgsSelector(QWidget* parent);

    QLineEdit* PathEdit() const { return mPathEdit; }
    QPushButton* ChooseButton() const { return mChooseButton; }
    QSpinBox* WidthBox() const { return mWidthBox; }
    QSpinBox* HeightBox() const { return mHeightBox; }
    QComboBox* ChannelDataTypeBox() const { return mChannelDataTypeBox; }
    QComboBox* ChannelOrderBox() const { return mChannelOrderBox; }

public slots:
    void chooseFile();

protected:
    // Everything after the file dialog.
    void takeChosenFile(const QString& path);

private:
    QLineEdit* mPathEdit;
    QPushButton* mChooseButton;
    QSpinBox* mWidthBox;
    QSpinBox* mHeightBox;
    QComboBox* mChannelDataTypeBox;
    QComboBox* mChannelOrderBox;
};

} // namespace Zavik::OpenCL::Tools
