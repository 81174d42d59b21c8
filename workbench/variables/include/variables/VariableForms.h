// VariableForms.h - the forms of the variables dialog: the buffer, image and sampler forms and
// the memory-flags chooser that the buffer and image forms open.
//
// Each form owns its modal dialog (a child of the variables dialog) and the widgets in it. It
// shows the values of an edited variable, names the first problem that keeps it open, and hands
// back the values it was filled with; running it and saving those values is the variables
// dialog's business.
#pragma once

#include "variables/CachedVariable.h"
#include "variables/FormDialog.h"
#include "variables/VariableFormValues.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace Zavik::OpenCL::Tools {

class FileLineEdit;
class ImageArgsSelector;
class VariableStore;
class VornakBufferVariable;
class VornakImageVariable;
class VornakSamplerVariable;

// What the buffer, image and sampler forms share: their dialog, its name edit (the first widget of
// each form, kept as typed, with a line under it that tells why a name cannot be one) and the
// window's store (not owned), whose names of the same kind are taken. The buffer
// form also offers the store's user structs as data types.
class VariableForm {
public:
    VariableForm(const VariableForm&) = delete;
    VariableForm& operator=(const VariableForm&) = delete;

    FormDialog& dialog() { return mDialog; }

protected:
    VariableForm(QWidget* parent, const VariableStore* store, const QString& title);
    ~VariableForm() = default;

    // Whether a variable of `category` other than `self` is called as the name edit says.
    bool isNameTaken(const QString& category, const CachedVariable* self) const;
    // Row 0 of the form's grid: "Name:", and the name edit with its problem line below it.
    void addNameRow(QGridLayout* grid);
    // Why Done refuses the name as typed, empty when the name can be one (or is empty).
    QString nameRefusal() const;

    FormDialog mDialog;
    const VariableStore* mStore;
    QLineEdit* mNameEdit = nullptr;
    QLabel* mNameProblem = nullptr;
};

class BufferForm : public VariableForm {
public:
    BufferForm(QWidget* parent, const VariableStore* store);

    // Opens the memory-flags chooser; connected by whoever keeps the flags.
    QPushButton* flagsButton() const { return mFlagsButton; }

    // Shows the buffer's values except its memory flags.
    void fill(const VornakBufferVariable& buffer);
    // Empty when the form may be saved; `self` is the edited buffer, whose name stays free.
    QString warning(const CachedVariable* self) const;
    // A global buffer with the size as typed when Done was pressed.
    BufferValues values(const QString& memoryFlags) const;

private:
    QComboBox* mIoBox = nullptr;
    QComboBox* mAccessBox = nullptr;
    QComboBox* mTypeBox = nullptr;
    QSpinBox* mSizeBox = nullptr;
    QPushButton* mFlagsButton = nullptr;
    QCheckBox* mReadOutput = nullptr;
    QRadioButton* mFileRadio = nullptr;
    QRadioButton* mRandomRadio = nullptr;
    QRadioButton* mZeroRadio = nullptr;
    FileLineEdit* mFileEdit = nullptr;
    // Read while the form is still shown: hiding it puts back the text of the box's last value.
    QString mSizeText;
    // Whether the size is one the user gave (typed, or of the edited buffer), which a chosen
    // file's count of values does not replace unasked.
    bool mSizeTyped = false;
    bool mSettingSize = false;

    void setSize(int size);
    void takeFileCount(int count);
};

class ImageForm : public VariableForm {
public:
    ImageForm(QWidget* parent, const VariableStore* store);

    QPushButton* flagsButton() const { return mFlagsButton; }

    // Shows the image's values except its memory flags.
    void fill(const VornakImageVariable& image);
    // Empty when the form may be saved: a name, and a picture unless the image is an output.
    QString warning(const CachedVariable* self) const;
    ImageValues values(const QString& memoryFlags) const;

private:
    QComboBox* mAccessBox = nullptr;
    QLineEdit* mTypeEdit = nullptr;
    ImageArgsSelector* mSelector = nullptr;
    QComboBox* mIoBox = nullptr;
    QPushButton* mFlagsButton = nullptr;
    QCheckBox* mReadOutput = nullptr;
};

class SamplerForm : public VariableForm {
public:
    SamplerForm(QWidget* parent, const VariableStore* store);

    void fill(const VornakSamplerVariable& sampler);
    QString warning(const CachedVariable* self) const;
    SamplerValues values() const;

private:
    QComboBox* mAddressingBox = nullptr;
    QComboBox* mFilterBox = nullptr;
    QCheckBox* mNormalized = nullptr;
};

// The cl_mem_flags of the next buffer or image, chosen from a list that starts with `flags`
// selected.
class MemoryFlagsForm {
public:
    MemoryFlagsForm(QWidget* parent, const QString& flags);
    MemoryFlagsForm(const MemoryFlagsForm&) = delete;
    MemoryFlagsForm& operator=(const MemoryFlagsForm&) = delete;

    FormDialog& dialog() { return mDialog; }

    // Empty when the selected flags go together, else the conflicts, one line each.
    QString warning() const;
    // The selected flags, joined by ",".
    QString flags() const;

    // True when the flags go together; `message` names every conflicting pair either way.
    static bool Validate(QList<QListWidgetItem*>& items, QString& message);

private:
    FormDialog mDialog;
    QListWidget* mList = nullptr;
};

} // namespace Zavik::OpenCL::Tools
