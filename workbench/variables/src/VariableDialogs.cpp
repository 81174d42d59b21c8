// VariableDialogs.cpp - the variables dialog's forms: the buffer, image and sampler dialogs, the
// memory-flags chooser, and the operations that turn their values into listed variables.
#include "variables/VariableCreator.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "variables/ArgumentEditors.h"
#include "variables/CachedVariable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

const char* const NamePattern = "[A-Z,a-z,0-9,_,.]{1,100}";
const Qt::WindowFlags FormFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

QLineEdit* MakeNameEdit(QDialog* dialog) {
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName("nameEdit");
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(NamePattern), edit));
    return edit;
}

QComboBox* MakeBox(QDialog* dialog, const char* objectName, const QStringList& entries) {
    auto* box = new QComboBox(dialog);
    box->setObjectName(objectName);
    box->addItems(entries);
    return box;
}

// A stretch, "Done" (the default, accepts) and "Cancel" (rejects). `beforeAccept` runs while the
// form is still shown: hiding it makes a spin box put back the text of its last value.
QHBoxLayout* MakeDoneCancelRow(QDialog* dialog, std::function<void()> beforeAccept = {}) {
    auto* row = new QHBoxLayout();
    auto* done = new QPushButton("Done", dialog);
    auto* cancel = new QPushButton("Cancel", dialog);
    done->setDefault(true);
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

void SelectText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

} // namespace

QString VariableCreator::GetBufferSourceLabel(const QString& source, bool randomized,
                                              bool allZeroes) {
    if (randomized) {
        return "Source: Random values";
    }
    if (allZeroes) {
        return "Source: All zeroes";
    }
    return "Source: " + source;
}

bool VariableCreator::DoesVariableExist(const QString& name, const CachedVariable* self,
                                        const QList<CachedVariable*>* list) {
    if (list == nullptr) {
        return false;
    }
    const std::string wanted = name.toStdString();
    for (const CachedVariable* cached : *list) {
        if (cached != self && cached->getVariable()->Name() == wanted) {
            return true;
        }
    }
    return false;
}

bool VariableCreator::validateMemoryFlags(QList<QListWidgetItem*>& items, QString& message) {
    message = "Error in selecting memory flags:\n";
    QString joined;
    for (const QListWidgetItem* item : items) {
        joined += item->text() + ",";
    }
    auto has = [&joined](const char* name) { return joined.contains(name); };
    bool valid = true;
    auto rule = [&](bool holds, const char* line) {
        if (holds) {
            message += line;
            message += " are mutually exclusive\n";
            valid = false;
        }
    };
    rule(has("CL_MEM_WRITE_ONLY") && has("CL_MEM_READ_WRITE"),
         "CL_MEM_READ_WRITE and CL_MEM_WRITE_ONLY");
    rule(has("CL_MEM_READ_ONLY") && (has("CL_MEM_READ_WRITE") || has("CL_MEM_WRITE_ONLY")),
         "CL_MEM_READ_WRITE or CL_MEM_WRITE_ONLY and CL_MEM_READ_ONLY");
    rule(has("CL_MEM_ALLOC_HOST_PTR") && has("CL_MEM_USE_HOST_PTR"),
         "CL_MEM_ALLOC_HOST_PTR and CL_MEM_USE_HOST_PTR");
    rule(has("CL_MEM_COPY_HOST_PTR") && has("CL_MEM_USE_HOST_PTR"),
         "CL_MEM_COPY_HOST_PTR and CL_MEM_USE_HOST_PTR");
    rule(has("CL_MEM_HOST_WRITE_ONLY") && has("CL_MEM_HOST_READ_ONLY"),
         "CL_MEM_HOST_WRITE_ONLY and CL_MEM_HOST_READ_ONLY");
    rule(has("CL_MEM_HOST_NO_ACCESS") &&
             (has("CL_MEM_HOST_READ_ONLY") || has("CL_MEM_HOST_WRITE_ONLY")),
         "CL_MEM_HOST_WRITE_ONLY or CL_MEM_HOST_READ_ONLY and CL_MEM_HOST_NO_ACCESS");
    return valid;
}

void VariableCreator::setMemoryOptions() {
    QDialog dialog(this, FormFlags);
    dialog.setWindowTitle("Memory options");
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel("Select cl_mem_flag to use:", &dialog), 0, 0);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("flagList");
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->addItems({"CL_MEM_READ_WRITE", "CL_MEM_WRITE_ONLY", "CL_MEM_READ_ONLY",
                    "CL_MEM_USE_HOST_PTR", "CL_MEM_ALLOC_HOST_PTR", "CL_MEM_COPY_HOST_PTR",
                    "CL_MEM_HOST_WRITE_ONLY", "CL_MEM_HOST_READ_ONLY", "CL_MEM_HOST_NO_ACCESS"});
    grid->addWidget(list, 0, 1);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addLayout(MakeDoneCancelRow(&dialog));

    for (const QString& part : mMemoryFlags.split(",", Qt::SkipEmptyParts)) {
        const QList<QListWidgetItem*> matches =
            list->findItems(part, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        const QList<QListWidgetItem*> anyCase = list->findItems(part, Qt::MatchFixedString);
        const QList<QListWidgetItem*>& found = matches.isEmpty() ? anyCase : matches;
        if (!found.isEmpty()) {
            found.front()->setSelected(!found.front()->isSelected());
        }
    }

    dialog.move(pos());
    while (dialog.exec() == QDialog::Accepted) {
        QList<QListWidgetItem*> selected = list->selectedItems();
        QString message;
        if (validateMemoryFlags(selected, message)) {
            QStringList names;
            for (const QListWidgetItem* item : std::as_const(selected)) {
                names << item->text();
            }
            mMemoryFlags = names.join(",");
            return;
        }
        QMessageBox::warning(this, "Warning!", message);
    }
}

VornakStructDefinition* VariableCreator::findStructOrThrow(const std::string& name) const {
    VornakStructDefinition* definition = findStruct(name);
    if (definition == nullptr) {
        throw std::string("Failed to get struct definition: struct name wasn't found");
    }
    return definition;
}

void VariableCreator::AddNewBuffer(const QString& memSpace, const DataTypesDetailsStruct* details,
                                   const QString& name, const QString& source, bool randomized,
                                   bool allZeroes, const QString& access,
                                   const QString& memoryFlags, unsigned long count, int ioMode,
                                   bool readOutputData) {
    std::unique_ptr<VornakBufferVariable> buffer;
    const auto mode = static_cast<ERYXArgIOMode>(ioMode);
    if (details->primitive == VORNAK_STRUCT) {
        buffer = std::make_unique<VornakStructBufferVariable>(
            name.toStdString(), memSpace.toStdString(), access.toStdString(),
            static_cast<unsigned>(count), source.toStdString(), findStructOrThrow(details->name),
            randomized, allZeroes, mode, memoryFlags.toStdString(), readOutputData);
    } else {
        buffer = std::make_unique<VornakBufferVariable>(
            name.toStdString(), memSpace.toStdString(), access.toStdString(), details->primitive,
            static_cast<unsigned>(details->width), details->name, static_cast<unsigned>(count),
            source.toStdString(), randomized, allZeroes, mode, memoryFlags.toStdString(),
            readOutputData);
    }
    std::string error;
    buffer->Initialize(&error, false, 0);
    if (!error.empty()) {
        throw error;
    }
    QString modeText;
    setMode(buffer.get(), modeText);
    mVariables->buffers().append(new CachedVariable(buffer.release()));
    appendVariableRows("Buffers", ":images/buffer.png", name,
                       {"Memory space: " + memSpace,
                        "Data type: " + QString::fromStdString(details->name),
                        GetBufferSourceLabel(source, randomized, allZeroes),
                        QString("Size: %0").arg(count), "IO Mode: " + modeText},
                       true);
}

bool VariableCreator::UpdateBuffer(VornakBufferVariable* variable, const QString& memSpace,
                                   const DataTypesDetailsStruct* details, const QString& name,
                                   const QString& source, bool randomized, bool allZeroes,
                                   const QString& access, const QString& memoryFlags,
                                   unsigned long count, int ioMode, bool readOutputData) {
    const bool wasStruct = variable->Type() == VORNAK_VAR_STRUCT_BUFFER;
    const bool toStruct = details->primitive == VORNAK_STRUCT;
    const auto mode = static_cast<ERYXArgIOMode>(ioMode);
    if (wasStruct && toStruct) {
        static_cast<VornakStructBufferVariable*>(variable)->UpdateProperties(
            name.toStdString(), memSpace.toStdString(), access.toStdString(),
            static_cast<unsigned>(count), source.toStdString(), findStructOrThrow(details->name),
            randomized, allZeroes, mode, memoryFlags.toStdString(), readOutputData);
        return true;
    }
    if (!wasStruct && !toStruct) {
        variable->UpdateProperties(name.toStdString(), memSpace.toStdString(), access.toStdString(),
                                   details->primitive, static_cast<unsigned>(details->width),
                                   details->name, static_cast<unsigned>(count),
                                   source.toStdString(), randomized, allZeroes, mode,
                                   memoryFlags.toStdString(), readOutputData);
        return true;
    }
    // The kind changes: the edited buffer itself (found by identity, since its name may change in
    // the same edit) makes room for a new one.
    CachedVariable* edited = nullptr;
    for (CachedVariable* cached : std::as_const(mVariables->buffers())) {
        if (cached->getVariable() == variable) {
            edited = cached;
        }
    }
    if (edited != nullptr && !removeVariable(&mVariables->buffers(), edited)) {
        throw std::string();
    }
    createModel();
    mTreeView->setModel(mModel);
    ExpandAllTypes();
    AddNewBuffer(memSpace, details, name, source, randomized, allZeroes, access, memoryFlags, count,
                 ioMode, readOutputData);
    return false;
}

void VariableCreator::rebuildAndSelect(const QString& category, const QString& name) {
    createModel();
    mTreeView->setModel(mModel);
    ExpandAllTypes();
    if (QStandardItem* parent = categoryItem(category)) {
        for (int row = 0; row < parent->rowCount(); ++row) {
            if (parent->child(row)->text() == name) {
                mTreeView->setCurrentIndex(parent->child(row)->index());
                mTreeView->setFocus();
            }
        }
    }
}

// The buffer dialog's widgets, owned by the dialog, and the size text read while it was shown.
struct VariableCreator::BufferForm {
    QLineEdit* nameEdit = nullptr;
    QComboBox* ioBox = nullptr;
    QComboBox* accessBox = nullptr;
    QComboBox* typeBox = nullptr;
    QSpinBox* sizeBox = nullptr;
    QPushButton* flagsButton = nullptr;
    QCheckBox* readOutput = nullptr;
    QRadioButton* fileRadio = nullptr;
    QRadioButton* randomRadio = nullptr;
    QRadioButton* zeroRadio = nullptr;
    FileLineEdit* fileEdit = nullptr;
    QString sizeText;
};

void VariableCreator::getBuffer(CachedVariable* variable) {
    QDialog dialog(this, FormFlags);
    BufferForm form;
    buildBufferForm(dialog, form);
    auto* edited = variable != nullptr
                       ? dynamic_cast<VornakBufferVariable*>(variable->getVariable())
                       : nullptr;
    if (edited != nullptr) {
        fillBufferForm(form, *edited);
    }
    dialog.move(pos());
    while (dialog.exec() == QDialog::Accepted) {
        const QString warning = bufferFormWarning(form, variable);
        if (!warning.isEmpty()) {
            QMessageBox::warning(this, "Warning!", warning);
            continue;
        }
        if (saveBufferForm(form, edited, variable)) {
            return;
        }
    }
}

void VariableCreator::buildBufferForm(QDialog& dialog, BufferForm& form) {
    dialog.setWindowTitle("Create Buffer Variable");
    auto* grid = new QGridLayout();
    form.nameEdit = MakeNameEdit(&dialog);
    form.ioBox = MakeBox(&dialog, "ioModeBox", {"Input", "Output", "InOut"});
    form.accessBox =
        MakeBox(&dialog, "accessBox", QString("WRITE_ONLY:READ_ONLY:READ_WRITE").split(":"));
    auto* accessLabel = new QLabel("Access Mode:", &dialog);
    QStringList typeNames = mTypeNames;
    if (mVariables != nullptr) {
        for (const VornakStructDefinition* definition : std::as_const(mVariables->structs())) {
            typeNames << QString::fromStdString(definition->Name());
        }
    }
    form.typeBox = MakeBox(&dialog, "dataTypeBox", typeNames);
    form.typeBox->setEditable(false);
    form.sizeBox = new QSpinBox(&dialog);
    form.sizeBox->setObjectName("sizeBox");
    form.sizeBox->setRange(1, 2147483647);
    form.flagsButton = new QPushButton("...", &dialog);
    form.flagsButton->setObjectName("memoryFlagsButton");
    connect(form.flagsButton, &QPushButton::clicked, this, &VariableCreator::setMemoryOptions);
    form.readOutput = new QCheckBox(&dialog);
    form.readOutput->setObjectName("readOutputCheck");
    form.readOutput->setChecked(true);

    auto* group = new QGroupBox("Initialization options", &dialog);
    auto* groupGrid = new QGridLayout(group);
    form.fileRadio = new QRadioButton("Input file (CSV or binary): ", group);
    form.randomRadio = new QRadioButton("Use random values", group);
    form.zeroRadio = new QRadioButton("Zero the entire buffer", group);
    form.fileRadio->setChecked(true);
    form.fileEdit = new FileLineEdit(group);
    form.fileEdit->setObjectName("fileEdit");
    groupGrid->addWidget(form.fileRadio, 0, 0);
    groupGrid->addWidget(form.fileEdit, 0, 1);
    groupGrid->addWidget(form.randomRadio, 1, 0);
    groupGrid->addWidget(form.zeroRadio, 2, 0);
    connect(form.fileEdit, &FileLineEdit::sendFileLineNumbers, form.sizeBox, &QSpinBox::setValue);

    grid->addWidget(new QLabel("Name:", &dialog), 0, 0);
    grid->addWidget(form.nameEdit, 0, 1);
    grid->addWidget(new QLabel("IO Mode:", &dialog), 1, 0);
    grid->addWidget(form.ioBox, 1, 1);
    grid->addWidget(accessLabel, 2, 0);
    grid->addWidget(form.accessBox, 2, 1);
    grid->addWidget(new QLabel("Data type:", &dialog), 3, 0);
    grid->addWidget(form.typeBox, 3, 1);
    grid->addWidget(new QLabel("Size:", &dialog), 4, 0);
    grid->addWidget(form.sizeBox, 4, 1);
    grid->addWidget(new QLabel("Memory flags to use", &dialog), 5, 0);
    grid->addWidget(form.flagsButton, 5, 1);
    grid->addWidget(new QLabel("Get output buffers' data:", &dialog), 6, 0);
    grid->addWidget(form.readOutput, 6, 1);
    grid->addWidget(group, 7, 0, 3, 2);
    accessLabel->hide();
    form.accessBox->hide();
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    QSpinBox* sizeBox = form.sizeBox;
    QString* sizeText = &form.sizeText;
    layout->addLayout(
        MakeDoneCancelRow(&dialog, [sizeText, sizeBox] { *sizeText = sizeBox->text(); }));
}

void VariableCreator::fillBufferForm(BufferForm& form, const VornakBufferVariable& edited) {
    form.nameEdit->setText(QString::fromStdString(edited.Name()));
    form.ioBox->setCurrentIndex(static_cast<int>(edited.IOMode()));
    SelectText(form.typeBox, QString::fromStdString(edited.FullDataType()));
    form.sizeBox->setValue(static_cast<int>(edited.BufferSize()));
    mMemoryFlags = QString::fromStdString(edited.MemoryFlags());
    form.readOutput->setChecked(edited.ReadOutputData());
    form.randomRadio->setChecked(edited.IsRandomized());
    form.zeroRadio->setChecked(!edited.IsRandomized() && edited.AllZeroes());
    if (!edited.IsRandomized() && !edited.AllZeroes()) {
        form.fileEdit->PathEdit()->setText(QString::fromStdString(edited.SourceValue()));
    }
}

QString VariableCreator::bufferFormWarning(const BufferForm& form,
                                           const CachedVariable* variable) const {
    bool sizeOk = false;
    form.sizeText.toUInt(&sizeOk, 10);
    if (form.sizeText.isEmpty()) {
        return "Size is empty - please supply data size for the buffer";
    }
    if (!sizeOk) {
        return "Error casting size to unsigned int.\nVariable not added.";
    }
    const QString name = form.nameEdit->text();
    if (name.isEmpty()) {
        return "Variable has to have a name\nVariable not added.";
    }
    if (DoesVariableExist(name, variable, &mVariables->buffers())) {
        return "Name already exists.\nPlease select different name.";
    }
    if (form.ioBox->currentIndex() != 1 && form.fileRadio->isChecked() &&
        form.fileEdit->PathEdit()->text().isEmpty()) {
        return "Input/InOut variable must have an input file\nVariable not added.";
    }
    return {};
}

bool VariableCreator::saveBufferForm(const BufferForm& form, VornakBufferVariable*& edited,
                                     CachedVariable*& variable) {
    const QString name = form.nameEdit->text();
    const QString file = form.fileEdit->PathEdit()->text();
    const unsigned long size = form.sizeText.toUInt(nullptr, 10);
    mReadOutputData = form.readOutput->isChecked();
    // A struct chosen in the type box has no row of the table: it gets a row of its own.
    std::unique_ptr<DataTypesDetailsStruct> structRow;
    const DataTypesDetailsStruct* row = nullptr;
    const int index = form.typeBox->currentIndex();
    if (index >= 0 && index < DataTypesDetails.size()) {
        row = DataTypesDetails[index];
    } else {
        structRow = std::make_unique<DataTypesDetailsStruct>();
        structRow->name = form.typeBox->currentText().toStdString();
        row = structRow.get();
    }
    emit sendShowStatusMessage("Saving Variable...");
    const QString access = form.accessBox->currentText();
    const bool randomized = form.randomRadio->isChecked();
    const bool allZeroes = form.zeroRadio->isChecked();
    const int ioMode = form.ioBox->currentIndex();
    try {
        if (edited == nullptr) {
            AddNewBuffer("__global", row, name, file, randomized, allZeroes, access, mMemoryFlags,
                         size, ioMode, mReadOutputData);
            return true;
        }
        // A replaced buffer is gone: a further attempt creates its successor.
        VornakBufferVariable* target = edited;
        edited = nullptr;
        variable = nullptr;
        const bool inPlace =
            UpdateBuffer(target, "__global", row, name, file, randomized, allZeroes, access,
                         mMemoryFlags, size, ioMode, mReadOutputData);
        if (inPlace) {
            edited = target;
            for (CachedVariable* cached : std::as_const(mVariables->buffers())) {
                if (cached->getVariable() == target) {
                    variable = cached;
                }
            }
            std::string error;
            target->Initialize(&error, false, 0);
            if (!error.empty()) {
                throw error;
            }
        }
        rebuildAndSelect("Buffers", name);
        emit VariableEdited();
        return true;
    } catch (const std::string& error) {
        if (error.empty()) {
            // The user kept an assigned buffer: the edit is abandoned.
            return true;
        }
        QMessageBox::critical(nullptr, "Buffer Creation Error", QString::fromStdString(error));
    }
    return false;
}

void VariableCreator::VerifyImageFormat(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    if (!QFile::exists(path)) {
        throw "Failed to open image file " + path.toStdString();
    }
    if (QImage(path).isNull()) {
        throw path.toStdString() + " is of invalid image format.";
    }
}

void VariableCreator::ReadImageRawData(const QString& path, VornakImageVariable* image) {
    VerifyImageFormat(path);
    if (path.isEmpty()) {
        return;
    }
    const QImage picture = QImage(path).convertToFormat(QImage::Format_RGB32);
    // Rows of a 32-bit image need no padding, so its bytes are the packed pixel words.
    image->InitRawData(picture.constBits(), static_cast<int>(picture.sizeInBytes()));
}

void VariableCreator::AddNewImage(const QString& dataTypeText, const QString& name,
                                  const QString& source, const QString& access, unsigned long width,
                                  unsigned long height, const QString& channelDataType,
                                  const QString& channelOrder, int ioMode,
                                  const QString& memoryFlags, bool readOutputData) {
    auto image = std::make_unique<VornakImageVariable>(
        name.toStdString(), "__global", access.toStdString(), channelDataType.toStdString(),
        channelOrder.toStdString(), static_cast<unsigned>(width), static_cast<unsigned>(height),
        static_cast<ERYXArgIOMode>(ioMode), memoryFlags.toStdString(), readOutputData);
    image->Initialize(source.toStdString());
    ReadImageRawData(source, image.get());
    QString modeText;
    setMode(image.get(), modeText);
    mVariables->images().append(new CachedVariable(image.release()));
    appendVariableRows("Images", ":images/image.png", name,
                       {"Data type: " + dataTypeText, "Source: " + source,
                        "Access Qualifier: " + access, QString("Width: %0").arg(width),
                        QString("Height: %0").arg(height), "Channel data type: " + channelDataType,
                        "Channel order: " + channelOrder, "IO Mode: " + modeText},
                       true);
}

void VariableCreator::getImage(CachedVariable* variable) {
    QDialog dialog(this, FormFlags);
    dialog.setWindowTitle("Create Image Variable");
    auto* grid = new QGridLayout();
    QLineEdit* nameEdit = MakeNameEdit(&dialog);
    QComboBox* accessBox = MakeBox(&dialog, "accessQualifierBox", mAccessQualifiers);
    auto* typeEdit = new QLineEdit("image2d_t", &dialog);
    typeEdit->setObjectName("dataTypeEdit");
    typeEdit->setEnabled(false);
    auto* selector = new ImageArgsSelector(&dialog);
    selector->setObjectName("imageSelector");
    selector->ChannelDataTypeBox()->addItems(mChannelDataTypes);
    selector->ChannelOrderBox()->addItems(mChannelOrders);
    QComboBox* ioBox = MakeBox(&dialog, "ioModeBox", {"Input", "Output"});
    auto* flagsButton = new QPushButton("...", &dialog);
    flagsButton->setObjectName("memoryFlagsButton");
    connect(flagsButton, &QPushButton::clicked, this, &VariableCreator::setMemoryOptions);
    auto* readOutput = new QCheckBox(&dialog);
    readOutput->setObjectName("readOutputCheck");
    readOutput->setChecked(true);

    const char* const labels[] = {"Name:",
                                  "Access Qualifier:",
                                  "Data type:",
                                  "Source:",
                                  "Width:",
                                  "Height:",
                                  "Channel Data Type:",
                                  "Channel Order:",
                                  "Access Mode:",
                                  "Memory flags to use",
                                  "Get output image data:"};
    for (int row = 0; row < 11; ++row) {
        grid->addWidget(new QLabel(labels[row], &dialog), row, 0);
    }
    grid->addWidget(nameEdit, 0, 1);
    grid->addWidget(accessBox, 1, 1);
    grid->addWidget(typeEdit, 2, 1);
    grid->addWidget(selector, 3, 1, 5, 1);
    grid->addWidget(ioBox, 8, 1);
    grid->addWidget(flagsButton, 9, 1);
    grid->addWidget(readOutput, 10, 1);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addLayout(MakeDoneCancelRow(&dialog));

    auto* edited =
        variable != nullptr ? dynamic_cast<VornakImageVariable*>(variable->getVariable()) : nullptr;
    if (edited != nullptr) {
        nameEdit->setText(QString::fromStdString(edited->Name()));
        ioBox->setCurrentIndex(static_cast<int>(edited->IOMode()));
        SelectText(accessBox, QString::fromStdString(edited->Access()));
        SelectText(selector->ChannelDataTypeBox(),
                   QString::fromStdString(edited->ChannelDataType()));
        SelectText(selector->ChannelOrderBox(), QString::fromStdString(edited->ChannelOrder()));
        selector->WidthBox()->setValue(static_cast<int>(edited->Width()));
        selector->HeightBox()->setValue(static_cast<int>(edited->Height()));
        mMemoryFlags = QString::fromStdString(edited->MemoryFlags());
        readOutput->setChecked(edited->ReadOutputData());
        selector->PathEdit()->setText(QString::fromStdString(edited->SourceValue()));
    }

    dialog.move(pos());
    while (dialog.exec() == QDialog::Accepted) {
        const QString name = nameEdit->text();
        const QString file = selector->PathEdit()->text();
        const unsigned long width = static_cast<unsigned long>(selector->WidthBox()->value());
        const unsigned long height = static_cast<unsigned long>(selector->HeightBox()->value());
        const QString modeText = ioBox->currentText();
        const bool valid = !name.isEmpty() &&
                           ((!file.isEmpty() && modeText.contains("In")) || modeText == "Output");
        if (!valid) {
            QMessageBox::warning(
                this, "Warning!",
                modeText.contains("Output")
                    ? "Output variable!\nName can't be empty.\nVariable not added."
                    : "Input variable!\nName and Source can't be empty.\nVariable not added.");
            continue;
        }
        if (DoesVariableExist(name, variable, &mVariables->images())) {
            QMessageBox::warning(this, "Warning!",
                                 "Name already exists.\nPlease select different name.");
            continue;
        }
        emit sendShowStatusMessage("Saving Variable...");
        const QString channelDataType = selector->ChannelDataTypeBox()->currentText();
        const QString channelOrder = selector->ChannelOrderBox()->currentText();
        if (edited == nullptr) {
            AddNewImage(typeEdit->text(), name, file, accessBox->currentText(), width, height,
                        channelDataType, channelOrder, ioBox->currentIndex(), mMemoryFlags,
                        readOutput->isChecked());
            return;
        }
        edited->UpdateProperties(name.toStdString(), accessBox->currentText().toStdString(),
                                 channelDataType.toStdString(), channelOrder.toStdString(),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 static_cast<ERYXArgIOMode>(ioBox->currentIndex()),
                                 mMemoryFlags.toStdString(), readOutput->isChecked());
        ReadImageRawData(file, edited);
        edited->Initialize(file.toStdString());
        rebuildAndSelect("Images", name);
        emit VariableEdited();
        return;
    }
}

void VariableCreator::AddNewSampler(const QString& name, bool normalized,
                                    const QString& addressingMode, const QString& filterMode) {
    mVariables->samplers().append(new CachedVariable(new VornakSamplerVariable(
        name.toStdString(), normalized, addressingMode.toStdString(), filterMode.toStdString())));
    appendVariableRows("Samplers", ":images/sampler.png", name,
                       {QString("Normalized Coordinates: ") + (normalized ? "True" : "False"),
                        "Addressing Mode: " + addressingMode, "Filtering Mode: " + filterMode},
                       true);
}

void VariableCreator::getSampler(CachedVariable* variable) {
    QDialog dialog(this, FormFlags);
    dialog.setWindowTitle("Create Sampler Variable");
    auto* grid = new QGridLayout();
    QLineEdit* nameEdit = MakeNameEdit(&dialog);
    QComboBox* addressingBox = MakeBox(&dialog, "addressingBox", mAddressingModes);
    QComboBox* filterBox = MakeBox(&dialog, "filterBox", mFilterModes);
    auto* normalized = new QCheckBox("Normalized Coordinates", &dialog);
    normalized->setObjectName("normalizedCheck");
    grid->addWidget(new QLabel("Name:", &dialog), 0, 0);
    grid->addWidget(nameEdit, 0, 1);
    grid->addWidget(new QLabel("Addressing Mode:", &dialog), 1, 0);
    grid->addWidget(addressingBox, 1, 1);
    grid->addWidget(new QLabel("Filtering Mode:", &dialog), 2, 0);
    grid->addWidget(filterBox, 2, 1);
    grid->addWidget(normalized, 3, 0);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addLayout(MakeDoneCancelRow(&dialog));

    auto* edited = variable != nullptr
                       ? dynamic_cast<VornakSamplerVariable*>(variable->getVariable())
                       : nullptr;
    if (edited != nullptr) {
        nameEdit->setText(QString::fromStdString(edited->Name()));
        SelectText(addressingBox, QString::fromStdString(edited->AddressingMode()));
        SelectText(filterBox, QString::fromStdString(edited->FilteringMode()));
        normalized->setChecked(edited->NormalizedCoordinates());
    }

    dialog.move(pos());
    while (dialog.exec() == QDialog::Accepted) {
        const QString name = nameEdit->text();
        if (name.isEmpty()) {
            QMessageBox::warning(this, "Warning!", "Name can't be empty.\nVariable not added.");
            continue;
        }
        if (DoesVariableExist(name, variable, &mVariables->samplers())) {
            QMessageBox::warning(this, "Warning!",
                                 "Name already exists.\nPlease select different name.");
            continue;
        }
        emit sendShowStatusMessage("Saving Variable...");
        if (edited == nullptr) {
            AddNewSampler(name, normalized->isChecked(), addressingBox->currentText(),
                          filterBox->currentText());
            return;
        }
        edited->UpdateProperties(name.toStdString(), normalized->isChecked(),
                                 addressingBox->currentText().toStdString(),
                                 filterBox->currentText().toStdString());
        rebuildAndSelect("Samplers", name);
        emit VariableEdited();
        return;
    }
}

} // namespace Zavik::OpenCL::Tools
