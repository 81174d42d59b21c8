#include "variables/ArgumentEditors.h"

#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include "common/HostUtils.h"
#include "engine/VornakStructDefinition.h"
#include "support/EventWait.h"
#include "support/WaitCursor.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include <QChar>

#include <unistd.h>

#include <climits>
#include <limits>
#include <memory>
#include <vector>

namespace Zavik::OpenCL::Tools {

const QString LocalBufferSizePlaceholder = "Please enter size for the buffer";

namespace {

// Numbers of digits and points, each with an optional leading "-", separated by single commas.
const char* const kValuePattern = "-{0,1}[.0-9]+(,(-{0,1})[.0-9]+)*";

void FitToPath(QLineEdit* edit, const QString& path) {
    edit->setText(path);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(path) + 6);
}

bool IsConfirmKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The path of a chosen file: shown and selectable, but changed only through the chooser. It
// takes the focus of a click, so that keys typed then do not reach the field edited before.
QLineEdit* MakePathEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    return edit;
}

QPushButton* MakeChooseButton(QWidget* parent) {
    auto* button = new QPushButton("...", parent);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(" ... "));
    return button;
}

// The Size field's count of a values file: one line more than the line breaks of its text,
// where the text ends at the first zero byte and goes without the white space at its ends.
// Read a block at a time, so that the memory used does not follow the file's size.
int CountValueLines(QFile& file) {
    constexpr qint64 kBlockBytes = 1 << 20;
    std::vector<char> block(kBlockBytes);
    qint64 breaks = 0;  // in the text up to its last character that is not white space
    qint64 pending = 0; // in the white space after it, counted once more text follows
    bool started = false;
    for (qint64 got = 0; (got = file.read(block.data(), kBlockBytes)) > 0;) {
        for (qint64 i = 0; i < got; ++i) {
            const char c = block[static_cast<std::size_t>(i)];
            if (c == '\0') {
                return breaks >= INT_MAX ? INT_MAX : static_cast<int>(1 + breaks);
            }
            if (!QChar::fromLatin1(c).isSpace()) {
                started = true;
                breaks += pending;
                pending = 0;
            } else if (c == '\n' && started) {
                ++pending;
            }
        }
    }
    return breaks >= INT_MAX ? INT_MAX : static_cast<int>(1 + breaks);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// By-value cell editor

UniformLineEdit::UniformLineEdit(QWidget* parent, int width, const QString& type,
                                 unsigned long position, const VariableStore* variables)
    : QLineEdit(parent), mWidth(width), mType(type), mPosition(position), mVariables(variables) {
    setValidator(new QRegularExpressionValidator(QRegularExpression(kValuePattern), this));
}

QString UniformLineEdit::getCombinedText() const {
    QString combined = text();
    return combined.replace("|", ",");
}

bool UniformLineEdit::IsStructType() const {
    const std::unique_ptr<DataTypesDetailsStruct> details(
        VariableTypeTable::TypeDetailsByName(mType.toStdString()));
    return details->primitive == VORNAK_STRUCT;
}

void UniformLineEdit::completeLineData() {
    QStringList parts = text().split(",", Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() >= mWidth) {
        return;
    }
    const QString last = parts.last();
    while (parts.size() < mWidth) {
        parts.append(last);
    }
    setText(parts.join(","));
}

void UniformLineEdit::showGetter() {
    if (!IsStructType() || mGetter == nullptr) {
        return;
    }
    while (mGetter->exec() == QDialog::Accepted) {
        try {
            const QString values = mGetter->getValuesAsString();
            setText(values);
            emit doneEditingTableLine(this);
            return;
        } catch (const std::string& error) {
            QMessageBox::critical(this, "Error!", QString::fromStdString(error), QMessageBox::Ok);
        }
    }
}

void UniformLineEdit::mousePressEvent(QMouseEvent* event) {
    if (!IsStructType()) {
        // The press only completes the value; it neither moves the cursor nor selects.
        completeLineData();
        return;
    }
    try {
        auto* getter = new StructUniformGetter(
            VariableStore::FindStruct(mVariables, mType.toStdString()), text(), this);
        delete mGetter;
        mGetter = getter;
        showGetter();
    } catch (const std::string& error) {
        QMessageBox::critical(this, "Error!", QString::fromStdString(error), QMessageBox::Ok);
        clear();
    }
    QLineEdit::mousePressEvent(event);
}

void UniformLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    finishEditing();
}

// Return and Enter take the value at once, as leaving the cell does: a value that waits for the
// focus to move is missed by the autosave in between. The key is still passed on, so that a
// dialog holding the editor gets its default button.
void UniformLineEdit::keyPressEvent(QKeyEvent* event) {
    if (IsConfirmKey(event)) {
        finishEditing();
    }
    QLineEdit::keyPressEvent(event);
}

void UniformLineEdit::finishEditing() {
    if (IsStructType()) {
        return;
    }
    completeLineData();
    emit doneEditingTableLine(this);
}

// ---------------------------------------------------------------------------------------------
// Struct value dialog

StructUniformGetter::StructUniformGetter(VornakStructDefinition* definition, const QString& values,
                                         QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), mDefinition(definition) {
    if (definition == nullptr) {
        throw std::string("Failed to find struct definition");
    }
    mGrid = new QGridLayout(this);
    const QStringList entries =
        QString::fromStdString(definition->getDefinitionAsStringExpanded(""))
            .split("#", Qt::SkipEmptyParts);
    const QStringList valueList = values.split("|", Qt::SkipEmptyParts);
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList pathAndField = entries[i].split("$", Qt::KeepEmptyParts);
        const QString path = pathAndField.value(0);
        const QString field = pathAndField.value(1);
        int width = 1;
        QString base;
        VariableTypeTable::breakToParts(path.split("/").last(), width, base);
        auto* editor = new UniformLineEdit(this, width, base, static_cast<unsigned long>(i));
        mGrid->addWidget(new QLabel(path, this), i, 0);
        mGrid->addWidget(new QLabel(field, this), i, 1);
        mGrid->addWidget(editor, i, 2);
        if (i < valueList.size()) {
            editor->setText(valueList[i]);
        }
        mFieldEditors.append(editor);
    }
    mDoneButton = new QPushButton("Done", this);
    mDoneButton->setDefault(true);
    mCancelButton = new QPushButton("Cancel", this);
    connect(mDoneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mDoneButton);
    buttons->addWidget(mCancelButton);
    mGrid->addLayout(buttons, static_cast<int>(entries.size()), 0, 1, 3);
    setWindowTitle(QString::fromStdString(definition->Name()));
}

QString StructUniformGetter::getValuesAsString() const {
    QString values;
    for (const UniformLineEdit* editor : mFieldEditors) {
        if (editor->text().isEmpty()) {
            throw std::string("Please fill all fields.");
        }
        values += editor->text() + "|";
    }
    values.chop(1);
    return values;
}

// ---------------------------------------------------------------------------------------------
// __local size cell editor

LocalBufferLineEdit::LocalBufferLineEdit(QWidget* parent, const std::string& argumentName,
                                         unsigned long position, const std::string& elementType,
                                         const std::string& accessQualifier)
    : QLineEdit(parent), mPosition(position), mElementType(elementType),
      mAccessQualifier(accessQualifier),
      mBufferName("__Temp__Local__Buffer__For__" + argumentName) {
    setText(LocalBufferSizePlaceholder);
}

void LocalBufferLineEdit::focusInEvent(QFocusEvent* event) {
    if (text() == LocalBufferSizePlaceholder) {
        clear();
    }
    QLineEdit::focusInEvent(event);
}

void LocalBufferLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (text().isEmpty()) {
        setText(LocalBufferSizePlaceholder);
    }
    emit doneEditingTableLine(this);
}

void LocalBufferLineEdit::keyPressEvent(QKeyEvent* event) {
    if (IsConfirmKey(event)) {
        emit doneEditingTableLine(this);
    }
    QLineEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Data file chooser

FileLineEdit::FileLineEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mPathEdit = MakePathEdit(this);
    mChooseButton = MakeChooseButton(this);
    layout->addWidget(mPathEdit);
    layout->addWidget(mChooseButton);
    setFocusProxy(mPathEdit);
    connect(mChooseButton, &QPushButton::clicked, this, &FileLineEdit::chooseFile);
}

void FileLineEdit::chooseFile() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Select Data File"),
                                                      VariableTypeTable::GetLastArgumentDirectory(),
                                                      tr("All files (*)"));
    if (!path.isEmpty()) {
        takeChosenFile(path);
    }
}

void FileLineEdit::takeChosenFile(const QString& path) {
    FitToPath(mPathEdit, path);
    int lines = 0;
    if (path.endsWith(".csv", Qt::CaseInsensitive)) {
        // Only a regular file: a FIFO would keep the window waiting for a writer.
        std::string why;
        int error = 0;
        const int descriptor =
            OpenRegularFile(path.toStdString(), std::numeric_limits<uint64_t>::max(), why, error);
        QFile file;
        if (descriptor >= 0 &&
            file.open(descriptor, QIODevice::ReadOnly | QIODevice::Text, QFile::AutoCloseHandle)) {
            WaitCursor cursor;
            // A values file may hold gigabytes: it is counted a block at a time, off the GUI
            // thread.
            RunOnWorker([&file, &lines] { lines = CountValueLines(file); });
        } else {
            if (descriptor >= 0) {
                why = file.errorString().toStdString();
                ::close(descriptor);
            }
            QString reason = QString::fromStdString(why);
            if (!reason.isEmpty()) {
                reason[0] = reason[0].toUpper(); // as the system's texts read here before
            }
            QMessageBox::warning(this, "Warning!", "Failed to open " + path + " - " + reason,
                                 QMessageBox::Ok);
        }
    }
    VariableTypeTable::SaveArgumentFileDirectory(path.left(path.lastIndexOf('/') + 1));
    emit sendFileLineNumbers(lines);
}

// ---------------------------------------------------------------------------------------------
// Picture chooser

ImageArgsSelector::ImageArgsSelector(QWidget* parent) : QWidget(parent) {
    mPathEdit = MakePathEdit(this);
    mChooseButton = MakeChooseButton(this);
    setFocusProxy(mPathEdit);
    connect(mChooseButton, &QPushButton::clicked, this, &ImageArgsSelector::chooseFile);
    mWidthBox = new QSpinBox(this);
    mWidthBox->setRange(1, 2147483647);
    mHeightBox = new QSpinBox(this);
    mHeightBox->setRange(1, 2147483647);
    mChannelDataTypeBox = new QComboBox(this);
    mChannelOrderBox = new QComboBox(this);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mPathEdit, 0, 0);
    layout->addWidget(mChooseButton, 0, 1);
    layout->addWidget(mWidthBox, 1, 0, 1, 2);
    layout->addWidget(mHeightBox, 2, 0, 1, 2);
    layout->addWidget(mChannelDataTypeBox, 3, 0, 1, 2);
    layout->addWidget(mChannelOrderBox, 4, 0, 1, 2);
}

void ImageArgsSelector::chooseFile() {
    const QString path = QFileDialog::getOpenFileName(
        this, "Select Data File", VariableTypeTable::GetLastArgumentDirectory(),
        VariableTypeTable::GetSupportedImagesString());
    if (!path.isEmpty()) {
        takeChosenFile(path);
    }
}

void ImageArgsSelector::takeChosenFile(const QString& path) {
    QImage picture(path);
    if (picture.isNull()) {
        QMessageBox::warning(this, "Warning!", "Invalid image loaded!", QMessageBox::Ok);
        return;
    }
    FitToPath(mPathEdit, path);
    picture = picture.convertToFormat(QImage::Format_RGB32);
    mWidthBox->setValue(picture.width());
    mHeightBox->setValue(picture.height());
    // Entries 2 and 10 of the lists the image dialog fills in: CL_UNORM_INT8 and CL_BGRA, the
    // layout of a 32-bit RGB picture in memory.
    mChannelDataTypeBox->setCurrentIndex(2);
    mChannelOrderBox->setCurrentIndex(10);
    VariableTypeTable::SaveArgumentFileDirectory(path.left(path.lastIndexOf('/')));
}

} // namespace Zavik::OpenCL::Tools
