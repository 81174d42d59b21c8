// VariableForms.cpp - the buffer, image, sampler and memory-flags forms of the variables dialog.
#include "variables/VariableForms.h"

#include "NameProblem.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "variables/FileChoosers.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

const Qt::WindowFlags FormFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
// Shared by the buffer, image and sampler forms, each of which checks only its own category.
const QString NameTaken = "Name already exists.\nPlease select different name.";

const QString VariableName = QStringLiteral("variable name");

// Qt selects the first entry added to an empty box, so the order of `entries` also sets the
// default, such as "Input" for the IO mode.
QComboBox* MakeBox(QDialog* dialog, const char* objectName, const QStringList& entries) {
    auto* box = new QComboBox(dialog);
    box->setObjectName(objectName);
    box->addItems(entries);
    return box;
}

// A button or check box beside a label of its own: the label's words name it for assistive
// tools ("..." and an empty check box tell nothing).
template <typename Control> Control* NamedLike(Control* control, const char* label) {
    QString name = QString::fromLatin1(label);
    // The accessible name drops the colon of the visible label: "Get output buffers' data:"
    // becomes "Get output buffers' data".
    if (name.endsWith(':')) {
        name.chop(1);
    }
    control->setAccessibleName(name);
    control->setToolTip(name);
    return control;
}

// The "..." button that opens the memory-flags chooser.
QPushButton* MakeFlagsButton(QDialog* dialog) {
    auto* button = new QPushButton("...", dialog);
    button->setObjectName("memoryFlagsButton");
    return NamedLike(button, "Memory flags to use");
}

// The label of `field`, which it names for assistive tools too.
QLabel* LabelOf(QDialog* dialog, const char* text, QWidget* field) {
    auto* label = new QLabel(text, dialog);
    label->setBuddy(field);
    return label;
}

// "Get output data" starts checked.
QCheckBox* MakeReadOutputCheck(QDialog* dialog, const char* label) {
    auto* check = new QCheckBox(dialog);
    check->setObjectName("readOutputCheck");
    check->setChecked(true);
    return NamedLike(check, label);
}

// A stretch, "Done" (the default, accepts) and "Cancel" (rejects). `beforeAccept` runs while the
// form is still shown: hiding it makes a spin box put back the text of its last value.
QHBoxLayout* MakeDoneCancelRow(QDialog* dialog, std::function<void()> beforeAccept = {}) {
    auto* row = new QHBoxLayout();
    auto* done = new QPushButton("Done", dialog);
    auto* cancel = new QPushButton("Cancel", dialog);
    done->setDefault(true);
    // Qt calls the slots of one signal in the order they were connected, so this connection has to
    // come before the one to accept().
    if (beforeAccept) {
        QObject::connect(done, &QPushButton::clicked, dialog, beforeAccept);
    }
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addStretch();
    row->addWidget(done);
    row->addWidget(cancel);
    return row;
}

// The grid above the Done and Cancel row.
void SetFormLayout(QDialog* dialog, QGridLayout* grid, std::function<void()> beforeAccept = {}) {
    // Constructing the layout with the dialog installs it there, and a widget takes only one
    // layout, so call this once for each dialog.
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(grid);
    layout->addLayout(MakeDoneCancelRow(dialog, std::move(beforeAccept)));
}

// A text that is not in the box gives index -1, which clears the selection instead of keeping the
// old entry; currentText() is then empty.
void SelectText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The names keep the order of the table, because BufferForm::values() uses the position in the
// type box as an index into that same table.
QStringList TableTypeNames() {
    QStringList names;
    for (const DataTypesDetailsStruct* row : VariableTypeTable::DataTypesDetails()) {
        names << QString::fromStdString(row->name);
    }
    return names;
}

const QStringList AccessQualifiers = {"__read_only", "__write_only"};
// These strings are both what the box shows and what is saved: ImageForm::values() returns the
// chosen text and fill() looks it up again by exact match. A changed spelling would leave images
// saved with the old one without a selection.
const QStringList ChannelDataTypes = {
    "CL_SNORM_INT8",       "CL_SNORM_INT16",     "CL_UNORM_INT8",
    "CL_UNORM_INT16",      "CL_UNORM_SHORT_565", "CL_UNORM_SHORT_555",
    "CL_UNORM_INT_101010", "CL_SIGNED_INT8",     "CL_SIGNED_INT16",
    "CL_SIGNED_INT32",     "CL_UNSIGNED_INT8",   "CL_UNSIGNED_INT16",
    "CL_UNSIGNED_INT32",   "CL_HALF_FLOAT",      "CL_FLOAT"};
const QStringList ChannelOrders = {"CL_A",    "CL_R",         "CL_Rx",       "CL_RG",   "CL_RGx",
                                   "CL_RA",   "CL_RGB",       "CL_RGBx",     "CL_RGBA", "CL_ARGB",
                                   "CL_BGRA", "CL_INTENSITY", "CL_LUMINANCE"};
// The first entry is the default of a new sampler form. SamplerForm::warning() compares against
// two of these spellings, so change them together.
const QStringList AddressingModes = {"CL_ADDRESS_MIRRORED_REPEAT", "CL_ADDRESS_REPEAT",
                                     "CL_ADDRESS_CLAMP_TO_EDGE", "CL_ADDRESS_CLAMP",
                                     "CL_ADDRESS_NONE"};
const QStringList FilterModes = {"CL_FILTER_NEAREST", "CL_FILTER_LINEAR"};
// Validate() tests these names as substrings of a joined text, so no name may be contained in
// another. "CL_MEM_HOST_READ_ONLY" does not contain "CL_MEM_READ_ONLY", because "HOST_" stands in
// between.
const QStringList MemoryFlagNames = {
    "CL_MEM_READ_WRITE",      "CL_MEM_WRITE_ONLY",     "CL_MEM_READ_ONLY",
    "CL_MEM_USE_HOST_PTR",    "CL_MEM_ALLOC_HOST_PTR", "CL_MEM_COPY_HOST_PTR",
    "CL_MEM_HOST_WRITE_ONLY", "CL_MEM_HOST_READ_ONLY", "CL_MEM_HOST_NO_ACCESS"};

// Whether a variable of `list` other than `self` is called `name`; false without a list.
bool IsVariableNameTaken(const QString& name, const CachedVariable* self,
                         const QList<CachedVariable*>* list) {
    if (list == nullptr) {
        return false;
    }
    const std::string wanted = name.toStdString();
    for (const CachedVariable* cached : *list) {
        // Skipping `self` lets an edited variable keep its own name. The comparison is
        // case-sensitive, so "Data" and "data" count as different names.
        if (cached != self && cached->getVariable()->Name() == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds what the buffer, image and sampler forms share: the dialog, the name edit and the problem
// line below it. The derived constructors place these through addNameRow(). `store` may be null,
// in which case no name counts as taken.
VariableForm::VariableForm(QWidget* parent, const VariableStore* store, const QString& title)
    : mDialog(parent, FormFlags), mStore(store) {
    mDialog.setWindowTitle(title);
    mNameEdit = new QLineEdit(&mDialog);
    mNameEdit->setObjectName("nameEdit");
    mNameProblem = ProblemLabel(&mDialog);
    mNameProblem->setObjectName("nameProblem");
    // textChanged also fires for setText(), so a name loaded by fill() is checked just like a
    // typed one. This only informs the user; the refusal on Done comes from nameRefusal().
    QObject::connect(mNameEdit, &QLineEdit::textChanged, &mDialog, [this](const QString& name) {
        ShowProblem(mNameProblem, QStringLiteral("Not a variable name: "),
                    NameProblem(name, VariableName));
    });
}

// Takes row 0 of the grid, so the forms place their own fields from row 1 on.
void VariableForm::addNameRow(QGridLayout* grid) {
    // "Name:" stays beside the edit when the problem line shows below it.
    QLabel* label = LabelOf(&mDialog, "Name:", mNameEdit);
    label->setMinimumHeight(mNameEdit->sizeHint().height());
    auto* column = new QVBoxLayout();
    column->addWidget(mNameEdit);
    column->addWidget(mNameProblem);
    // Aligned to the top, the label keeps to the edit's line, and with the edit's height as its
    // minimum its text is centred against the edit.
    grid->addWidget(label, 0, 0, Qt::AlignTop);
    grid->addLayout(column, 0, 1);
}

// An empty result means the name is acceptable. The forms test for an empty name before calling
// this, so that case gets a message of its own.
QString VariableForm::nameRefusal() const {
    const QString name = mNameEdit->text();
    const QString problem = NameProblem(name, VariableName);
    if (problem.isEmpty()) {
        return {};
    }
    return "The variable is named '" + name + "', but " + problem + "\nVariable not added.";
}

// Names are compared within one category only, so a buffer and an image may share a name. Pass the
// variable being edited as `self`, or null for a new one.
bool VariableForm::isNameTaken(const QString& category, const CachedVariable* self) const {
    return IsVariableNameTaken(mNameEdit->text(), self,
                               mStore != nullptr ? mStore->listOf(category) : nullptr);
}

BufferForm::BufferForm(QWidget* parent, const VariableStore* store)
    : VariableForm(parent, store, "Create Buffer Variable") {
    auto* grid = new QGridLayout();
    mIoBox = MakeBox(&mDialog, "ioModeBox", {"Input", "Output", "InOut"});
    mAccessBox =
        MakeBox(&mDialog, "accessBox", QString("WRITE_ONLY:READ_ONLY:READ_WRITE").split(":"));
    auto* accessLabel = new QLabel("Access Mode:", &mDialog);
    QStringList typeNames = TableTypeNames();
    // Structs are added after all the table's names, which is how values() tells them apart: with
    // a table of 10 rows, index 9 is the last table type and index 10 the first struct.
    if (store != nullptr) {
        for (const VornakStructDefinition* definition : std::as_const(store->structs())) {
            typeNames << QString::fromStdString(definition->Name());
        }
    }
    mTypeBox = MakeBox(&mDialog, "dataTypeBox", typeNames);
    mTypeBox->setEditable(false);
    mSizeBox = new QSpinBox(&mDialog);
    mSizeBox->setObjectName("sizeBox");
    // The lower bound makes a new form start at size 1, and the upper one is the largest int. This
    // runs before valueChanged is connected below, so the starting value does not count as typed.
    mSizeBox->setRange(1, 2147483647);
    mFlagsButton = MakeFlagsButton(&mDialog);
    mReadOutput = MakeReadOutputCheck(&mDialog, "Get output buffers' data:");

    auto* group = new QGroupBox("Initialization options", &mDialog);
    auto* groupGrid = new QGridLayout(group);
    mFileRadio = new QRadioButton("Input file (CSV or binary): ", group);
    mRandomRadio = new QRadioButton("Use random values", group);
    mZeroRadio = new QRadioButton("Zero the entire buffer", group);
    // One of the three sources is always chosen, since radio buttons with the same parent exclude
    // each other. fill() relies on this one being checked from the start.
    mFileRadio->setChecked(true);
    mFileEdit = new FileLineEdit(group);
    mFileEdit->setObjectName("fileEdit");
    groupGrid->addWidget(mFileRadio, 0, 0);
    groupGrid->addWidget(mFileEdit, 0, 1);
    groupGrid->addWidget(mRandomRadio, 1, 0);
    groupGrid->addWidget(mZeroRadio, 2, 0);
    QObject::connect(mFileEdit, &FileLineEdit::sendFileLineNumbers, mSizeBox,
                     [this](int count) { takeFileCount(count); });
    // valueChanged fires for changes made by code as well as by the user; mSettingSize is what
    // lets setSize() change the value without marking it as the user's choice.
    QObject::connect(mSizeBox, &QSpinBox::valueChanged, mSizeBox, [this] {
        if (!mSettingSize) {
            mSizeTyped = true;
        }
    });

    addNameRow(grid);
    grid->addWidget(LabelOf(&mDialog, "IO Mode:", mIoBox), 1, 0);
    grid->addWidget(mIoBox, 1, 1);
    accessLabel->setBuddy(mAccessBox);
    grid->addWidget(accessLabel, 2, 0);
    grid->addWidget(mAccessBox, 2, 1);
    grid->addWidget(LabelOf(&mDialog, "Data type:", mTypeBox), 3, 0);
    grid->addWidget(mTypeBox, 3, 1);
    grid->addWidget(LabelOf(&mDialog, "Size:", mSizeBox), 4, 0);
    grid->addWidget(mSizeBox, 4, 1);
    grid->addWidget(new QLabel("Memory flags to use", &mDialog), 5, 0);
    grid->addWidget(mFlagsButton, 5, 1);
    grid->addWidget(new QLabel("Get output buffers' data:", &mDialog), 6, 0);
    grid->addWidget(mReadOutput, 6, 1);
    // Spans rows 7 to 9 and both columns, below the single-line fields.
    grid->addWidget(group, 7, 0, 3, 2);
    // The access row is built but not shown. Its box stays on the first entry, WRITE_ONLY, and
    // values() still reads it, so the widget must exist.
    accessLabel->hide();
    mAccessBox->hide();
    // Done copies the raw text of the size box before the form is checked. warning() and values()
    // both work from that copy, so an emptied box can be reported instead of passing as its last
    // value.
    SetFormLayout(&mDialog, grid, [this] { mSizeText = mSizeBox->text(); });
}

// Changes the size on the program's behalf. valueChanged is delivered within setValue(), so the
// flag needs to be up only around that call.
void BufferForm::setSize(int size) {
    mSettingSize = true;
    mSizeBox->setValue(size);
    mSettingSize = false;
}

// A CSV file's count of values becomes the size unless the user gave one that differs; then the
// user says which to keep. A file without a count (raw values) leaves the size as it is: the
// size is the user's to give then.
void BufferForm::takeFileCount(int count) {
    // A new form at size 1 takes a file's 256 values without asking. If the user has typed 100,
    // the same file brings up the question, while a file of exactly 100 values changes nothing.
    if (count <= 0 || count == mSizeBox->value()) {
        return;
    }
    if (!mSizeTyped) {
        setSize(count);
        return;
    }
    const QString typed = QString::number(mSizeBox->value());
    const QString counted = QString::number(count);
    QMessageBox box(QMessageBox::Question, "Size",
                    "The file holds " + counted + " values, Size is " + typed +
                        ".\nWhich size should the buffer have?",
                    QMessageBox::Yes | QMessageBox::No, &mDialog);
    box.button(QMessageBox::Yes)->setText("Size " + counted + " of the file");
    box.button(QMessageBox::No)->setText("Keep size " + typed);
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the box counts as No, so the typed size is replaced only by an explicit
    // choice.
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) {
        setSize(count);
        // The size now comes from the file, so the count of the next chosen file replaces it
        // without a question.
        mSizeTyped = false;
    }
}

// Meant for a newly built form, before it is shown: it relies on the defaults set by the
// constructor where the buffer gives nothing to set.
void BufferForm::fill(const VornakBufferVariable& buffer) {
    mNameEdit->setText(QString::fromStdString(buffer.Name()));
    // The mode's numeric value is used as the index, so the box's entries must stay in the order
    // of those values. values() returns the index the same way.
    mIoBox->setCurrentIndex(static_cast<int>(buffer.IOMode()));
    SelectText(mTypeBox, QString::fromStdString(buffer.FullDataType()));
    // The size of a buffer that was made is one the user gave.
    mSizeBox->setValue(static_cast<int>(buffer.BufferSize()));
    // Set explicitly, because valueChanged stays silent when the value does not change: a buffer
    // of size 1 matches the box's starting value and would otherwise not count as typed.
    mSizeTyped = true;
    mReadOutput->setChecked(buffer.ReadOutputData());
    mRandomRadio->setChecked(buffer.IsRandomized());
    // Random wins if both properties are set. If neither is, both calls pass false and the file
    // option stays checked from the constructor.
    mZeroRadio->setChecked(!buffer.IsRandomized() && buffer.AllZeroes());
    if (!buffer.IsRandomized() && !buffer.AllZeroes()) {
        mFileEdit->PathEdit()->setText(QString::fromStdString(buffer.SourceValue()));
    }
}

// Returns the text of the first problem found, or an empty string if the form can be saved. It
// reads the size from mSizeText, so the Done button's hook must have run first.
QString BufferForm::warning(const CachedVariable* self) const {
    bool sizeOk = false;
    mSizeText.toUInt(&sizeOk, 10);
    // toUInt() fails on an empty text too, so this test comes before the one of `sizeOk` to give
    // the more precise message.
    if (mSizeText.isEmpty()) {
        return "Size is empty - please supply data size for the buffer";
    }
    if (!sizeOk) {
        return "Error casting size to unsigned int.\nVariable not added.";
    }
    const QString name = mNameEdit->text();
    if (name.isEmpty()) {
        return "Variable has to have a name\nVariable not added.";
    }
    if (const QString refusal = nameRefusal(); !refusal.isEmpty()) {
        return refusal;
    }
    if (isNameTaken(VariableStore::BuffersCategory, self)) {
        return NameTaken;
    }
    // Index 1 is "Output", which may go without a file. "Input" and "InOut" need a path only while
    // the file option is chosen; with random values or zeroes the path may be empty.
    if (mIoBox->currentIndex() != 1 && mFileRadio->isChecked() &&
        mFileEdit->PathEdit()->text().isEmpty()) {
        return "Input/InOut variable must have an input file\nVariable not added.";
    }
    return {};
}

// Call this after warning() has returned an empty text, since nothing is checked again here. The
// flags are passed in because the form has only the button for them, not their value.
BufferValues BufferForm::values(const QString& memoryFlags) const {
    BufferValues values;
    values.memSpace = "__global";
    // A struct chosen in the type box has no row of the table: its row is {name, struct, 1}.
    const int index = mTypeBox->currentIndex();
    if (index >= 0 && index < VariableTypeTable::DataTypesDetails().size()) {
        values.type = *VariableTypeTable::DataTypesDetails()[index];
    } else {
        values.type.name = mTypeBox->currentText().toStdString();
    }
    values.name = mNameEdit->text();
    // The path is passed on even when random values or zeroes are chosen, so the two flags below
    // decide whether it matters.
    values.source = mFileEdit->PathEdit()->text();
    values.randomized = mRandomRadio->isChecked();
    values.allZeroes = mZeroRadio->isChecked();
    values.access = mAccessBox->currentText();
    values.memoryFlags = memoryFlags;
    // Parsed from the same text that warning() accepted, so the conversion result is not asked for
    // again; a text that does not parse would give 0.
    values.count = mSizeText.toUInt(nullptr, 10);
    values.ioMode = mIoBox->currentIndex();
    values.readOutputData = mReadOutput->isChecked();
    return values;
}

ImageForm::ImageForm(QWidget* parent, const VariableStore* store)
    : VariableForm(parent, store, "Create Image Variable") {
    auto* grid = new QGridLayout();
    mAccessBox = MakeBox(&mDialog, "accessQualifierBox", AccessQualifiers);
    mTypeEdit = new QLineEdit("image2d_t", &mDialog);
    mTypeEdit->setObjectName("dataTypeEdit");
    // The type is shown but cannot be edited, so values() returns "image2d_t" for images made
    // through this form.
    mTypeEdit->setEnabled(false);
    mSelector = new ImageArgsSelector(&mDialog);
    mSelector->setObjectName("imageSelector");
    mSelector->ChannelDataTypeBox()->addItems(ChannelDataTypes);
    mSelector->ChannelOrderBox()->addItems(ChannelOrders);
    mIoBox = MakeBox(&mDialog, "ioModeBox", {"Input", "Output"});
    mFlagsButton = MakeFlagsButton(&mDialog);
    mReadOutput = MakeReadOutputCheck(&mDialog, "Get output image data:");

    addNameRow(grid);
    // The picture chooser (rows 3 to 7) brings the labels of its fields; its label column lines
    // up with the form's.
    const std::pair<int, QLabel*> labels[] = {
        {1, LabelOf(&mDialog, "Access Qualifier:", mAccessBox)},
        {2, LabelOf(&mDialog, "Data type:", mTypeEdit)},
        {8, LabelOf(&mDialog, "Access Mode:", mIoBox)},
        {9, new QLabel("Memory flags to use", &mDialog)},
        {10, new QLabel("Get output image data:", &mDialog)}};
    // Two separate grids have to line up, so the widest label of either sets the column in both:
    // if the chooser needs 90 pixels and a label here 120, both columns become 120 wide.
    int labelWidth = mSelector->labelWidth();
    for (const auto& [row, label] : labels) {
        grid->addWidget(label, row, 0);
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    }
    grid->setColumnMinimumWidth(0, labelWidth);
    mSelector->setLabelColumnWidth(labelWidth);
    grid->addWidget(mAccessBox, 1, 1);
    grid->addWidget(mTypeEdit, 2, 1);
    // Five rows from row 3 on and both columns, which is why the form's own fields continue at row
    // 8.
    grid->addWidget(mSelector, 3, 0, 5, 2);
    grid->addWidget(mIoBox, 8, 1);
    grid->addWidget(mFlagsButton, 9, 1);
    grid->addWidget(mReadOutput, 10, 1);
    SetFormLayout(&mDialog, grid);
}

void ImageForm::fill(const VornakImageVariable& image) {
    mNameEdit->setText(QString::fromStdString(image.Name()));
    // The box offers only "Input" and "Output", at indexes 0 and 1, and the mode's numeric value
    // is used directly as the index.
    mIoBox->setCurrentIndex(static_cast<int>(image.IOMode()));
    SelectText(mAccessBox, QString::fromStdString(image.Access()));
    SelectText(mSelector->ChannelDataTypeBox(), QString::fromStdString(image.ChannelDataType()));
    SelectText(mSelector->ChannelOrderBox(), QString::fromStdString(image.ChannelOrder()));
    mSelector->WidthBox()->setValue(static_cast<int>(image.Width()));
    mSelector->HeightBox()->setValue(static_cast<int>(image.Height()));
    mReadOutput->setChecked(image.ReadOutputData());
    mSelector->PathEdit()->setText(QString::fromStdString(image.SourceValue()));
}

// Checks that the required fields are filled before it looks at the name itself, so an incomplete
// form is reported first. An empty result means the image can be saved.
QString ImageForm::warning(const CachedVariable* self) const {
    const QString name = mNameEdit->text();
    const QString file = mSelector->PathEdit()->text();
    const QString modeText = mIoBox->currentText();
    // The match is case-sensitive, so "In" is found in "Input" but not in "Output". An input image
    // needs a name and a file, an output image only a name.
    const bool valid =
        !name.isEmpty() && ((!file.isEmpty() && modeText.contains("In")) || modeText == "Output");
    if (!valid) {
        return modeText.contains("Output")
                   ? "Output variable!\nName can't be empty.\nVariable not added."
                   : "Input variable!\nName and Source can't be empty.\nVariable not added.";
    }
    if (const QString refusal = nameRefusal(); !refusal.isEmpty()) {
        return refusal;
    }
    if (isNameTaken(VariableStore::ImagesCategory, self)) {
        return NameTaken;
    }
    return {};
}

// Width and height come from the boxes' values, not from their text as with the buffer's size, so
// no text has to be kept when Done is pressed.
ImageValues ImageForm::values(const QString& memoryFlags) const {
    ImageValues values;
    values.dataType = mTypeEdit->text();
    values.name = mNameEdit->text();
    values.source = mSelector->PathEdit()->text();
    values.access = mAccessBox->currentText();
    values.width = static_cast<unsigned long>(mSelector->WidthBox()->value());
    values.height = static_cast<unsigned long>(mSelector->HeightBox()->value());
    values.channelDataType = mSelector->ChannelDataTypeBox()->currentText();
    values.channelOrder = mSelector->ChannelOrderBox()->currentText();
    values.ioMode = mIoBox->currentIndex();
    values.memoryFlags = memoryFlags;
    values.readOutputData = mReadOutput->isChecked();
    return values;
}

SamplerForm::SamplerForm(QWidget* parent, const VariableStore* store)
    : VariableForm(parent, store, "Create Sampler Variable") {
    auto* grid = new QGridLayout();
    mAddressingBox = MakeBox(&mDialog, "addressingBox", AddressingModes);
    mFilterBox = MakeBox(&mDialog, "filterBox", FilterModes);
    // The box starts unchecked while the addressing box starts on CL_ADDRESS_MIRRORED_REPEAT, a
    // pair that warning() refuses, so the user has to change one of them before saving.
    mNormalized = new QCheckBox("Normalized Coordinates", &mDialog);
    mNormalized->setObjectName("normalizedCheck");
    addNameRow(grid);
    grid->addWidget(LabelOf(&mDialog, "Addressing Mode:", mAddressingBox), 1, 0);
    grid->addWidget(mAddressingBox, 1, 1);
    grid->addWidget(LabelOf(&mDialog, "Filtering Mode:", mFilterBox), 2, 0);
    grid->addWidget(mFilterBox, 2, 1);
    grid->addWidget(mNormalized, 3, 0);
    SetFormLayout(&mDialog, grid);
}

// The two modes are found by their text, so a value that is not among the listed ones leaves its
// box without a selection.
void SamplerForm::fill(const VornakSamplerVariable& sampler) {
    mNameEdit->setText(QString::fromStdString(sampler.Name()));
    SelectText(mAddressingBox, QString::fromStdString(sampler.AddressingMode()));
    SelectText(mFilterBox, QString::fromStdString(sampler.FilteringMode()));
    mNormalized->setChecked(sampler.NormalizedCoordinates());
}

QString SamplerForm::warning(const CachedVariable* self) const {
    const QString name = mNameEdit->text();
    if (name.isEmpty()) {
        return "Name can't be empty.\nVariable not added.";
    }
    if (const QString refusal = nameRefusal(); !refusal.isEmpty()) {
        return refusal;
    }
    if (isNameTaken(VariableStore::SamplersCategory, self)) {
        return NameTaken;
    }
    // OpenCL refuses the repeating addressing modes without normalized coordinates; the sampler
    // would only fail when the kernel is analysed.
    const QString addressing = mAddressingBox->currentText();
    // CL_ADDRESS_REPEAT with the box unchecked is refused, while CL_ADDRESS_CLAMP passes either
    // way. Checking the box lifts the rule for both repeating modes.
    if (!mNormalized->isChecked() &&
        (addressing == "CL_ADDRESS_MIRRORED_REPEAT" || addressing == "CL_ADDRESS_REPEAT")) {
        return addressing +
               " works only with normalized coordinates: check \"Normalized Coordinates\" or "
               "choose another addressing mode.\nVariable not added.";
    }
    return {};
}

SamplerValues SamplerForm::values() const {
    // Filled by position: the two mode strings have the same type, so exchanging them would still
    // compile.
    return {mNameEdit->text(), mNormalized->isChecked(), mAddressingBox->currentText(),
            mFilterBox->currentText()};
}

// `flags` is a comma-separated list as flags() returns it. Names that are not in the list are
// ignored, and an empty string selects nothing.
MemoryFlagsForm::MemoryFlagsForm(QWidget* parent, const QString& flags)
    : mDialog(parent, FormFlags) {
    mDialog.setWindowTitle("Memory options");
    auto* grid = new QGridLayout();
    mList = new QListWidget(&mDialog);
    mList->setObjectName("flagList");
    // A list is named for assistive tools by itself: a label tied to it is not read as its name.
    mList->setAccessibleName("Memory flags");
    grid->addWidget(LabelOf(&mDialog, "Select cl_mem_flag to use:", mList), 0, 0);
    // Each click toggles one flag, without a modifier key, since flags are meant to be combined.
    mList->setSelectionMode(QAbstractItemView::MultiSelection);
    mList->addItems(MemoryFlagNames);
    grid->addWidget(mList, 0, 1);
    SetFormLayout(&mDialog, grid);

    for (const QString& part : flags.split(",", Qt::SkipEmptyParts)) {
        // An exact match is preferred, and a match that ignores case is used only when there is
        // none. Both compare the whole text, so a partial name selects nothing, and neither does
        // one with spaces around it.
        const QList<QListWidgetItem*> matches =
            mList->findItems(part, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        const QList<QListWidgetItem*> anyCase = mList->findItems(part, Qt::MatchFixedString);
        const QList<QListWidgetItem*>& found = matches.isEmpty() ? anyCase : matches;
        if (!found.isEmpty()) {
            // Toggles instead of just selecting, so a flag named twice in `flags` ends up
            // unselected.
            found.front()->setSelected(!found.front()->isSelected());
        }
    }
}

QString MemoryFlagsForm::warning() const {
    QList<QListWidgetItem*> selected = mList->selectedItems();
    QString message;
    // Validate() starts the message with a heading even when no rule is broken, so the text is
    // dropped unless the result is false.
    return Validate(selected, message) ? QString() : message;
}

// Returns an empty string when nothing is selected. The names are joined without spaces, because
// the constructor splits at the commas and does not trim.
QString MemoryFlagsForm::flags() const {
    QStringList names;
    for (const QListWidgetItem* item : mList->selectedItems()) {
        names << item->text();
    }
    return names.join(",");
}

// Only reads `items` and replaces what `message` held. The rules run one after another without
// stopping at the first, so the message names each conflict found. An empty selection is valid.
bool MemoryFlagsForm::Validate(QList<QListWidgetItem*>& items, QString& message) {
    message = "Error in selecting memory flags:\n";
    QString joined;
    for (const QListWidgetItem* item : items) {
        joined += item->text() + ",";
    }
    auto has = [&joined](const char* name) { return joined.contains(name); };
    bool valid = true;
    // Adds one line to the message and marks the selection as invalid when the conflict holds.
    // `line` names the flags and the common ending is added here.
    auto rule = [&](bool holds, const char* line) {
        if (holds) {
            message += line;
            message += " are mutually exclusive\n";
            valid = false;
        }
    };
    rule(has("CL_MEM_WRITE_ONLY") && has("CL_MEM_READ_WRITE"),
         "CL_MEM_READ_WRITE and CL_MEM_WRITE_ONLY");
    // Together with the rule above this covers the three kernel access flags. With all three
    // selected both rules apply, and the message gets two lines.
    rule(has("CL_MEM_READ_ONLY") && (has("CL_MEM_READ_WRITE") || has("CL_MEM_WRITE_ONLY")),
         "CL_MEM_READ_WRITE or CL_MEM_WRITE_ONLY and CL_MEM_READ_ONLY");
    rule(has("CL_MEM_ALLOC_HOST_PTR") && has("CL_MEM_USE_HOST_PTR"),
         "CL_MEM_ALLOC_HOST_PTR and CL_MEM_USE_HOST_PTR");
    // CL_MEM_COPY_HOST_PTR conflicts only with CL_MEM_USE_HOST_PTR: choosing it with
    // CL_MEM_ALLOC_HOST_PTR breaks no rule, and OpenCL allows that pair.
    rule(has("CL_MEM_COPY_HOST_PTR") && has("CL_MEM_USE_HOST_PTR"),
         "CL_MEM_COPY_HOST_PTR and CL_MEM_USE_HOST_PTR");
    rule(has("CL_MEM_HOST_WRITE_ONLY") && has("CL_MEM_HOST_READ_ONLY"),
         "CL_MEM_HOST_WRITE_ONLY and CL_MEM_HOST_READ_ONLY");
    // The host access flags are checked apart from the kernel access flags, so CL_MEM_READ_ONLY
    // with CL_MEM_HOST_WRITE_ONLY is accepted.
    rule(has("CL_MEM_HOST_NO_ACCESS") &&
             (has("CL_MEM_HOST_READ_ONLY") || has("CL_MEM_HOST_WRITE_ONLY")),
         "CL_MEM_HOST_WRITE_ONLY or CL_MEM_HOST_READ_ONLY and CL_MEM_HOST_NO_ACCESS");
    return valid;
}

} // namespace Zavik::OpenCL::Tools
