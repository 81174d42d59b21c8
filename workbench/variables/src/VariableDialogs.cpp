// VariableDialogs.cpp - the variables dialog's forms at work: running the buffer, image, sampler
// and memory-flags forms, and saving their values as variables shown in the tree.
#include "variables/VariableCreator.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "variables/CachedVariable.h"
#include "variables/VariableForms.h"
#include "variables/VariableKinds.h"
#include "variables/VariableMaker.h"
#include "variables/VariableTree.h"

#include <QMessageBox>
#include <QPushButton>

#include <exception>

namespace Zavik::OpenCL::Tools {

// The rules live in MemoryFlagsForm, so this entry point and the chooser apply the same ones.
// `message` is written even when the flags are valid, so go by the return value.
bool VariableCreator::validateMemoryFlags(QList<QListWidgetItem*>& items, QString& message) {
    return MemoryFlagsForm::Validate(items, message);
}

void VariableCreator::ReadImageRawData(const QString& path, VornakImageVariable* image) {
    VariableMaker::ReadImageRawData(path, image);
}

// `warning` is asked first, and a text from it is shown and keeps the form open. `save` runs only
// after an empty warning, and false from it also leaves the form up for another try. exec()
// blocks, so the references captured by the callers' lambdas stay alive throughout.
void VariableCreator::runForm(FormDialog& form, const std::function<QString()>& warning,
                              const std::function<bool()>& save) {
    form.move(pos());
    // A save that throws closes the form and hands its failure to the caller, outside the
    // dialog's event handling.
    std::exception_ptr failure;
    form.setDoneCheck([&form, &warning, &save, &failure] {
        const QString text = warning();
        if (!text.isEmpty()) {
            QMessageBox::warning(&form, "Warning!", text);
            return false;
        }
        try {
            return save();
        } catch (...) {
            failure = std::current_exception();
            return true;
        }
    });
    form.exec();
    // The check refers to `failure` and to this call's parameters, so it is cleared before they go
    // out of scope, and before the rethrow below leaves the function.
    form.setDoneCheck({});
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The chooser starts from mMemoryFlags and writes the selection back only after a Done that passes
// the rules; cancelling leaves the member as it was. The buffer and image dialogs read the member
// when they save, which is how the choice reaches them.
void VariableCreator::setMemoryOptions() {
    MemoryFlagsForm form(this, mMemoryFlags);
    runForm(
        form.dialog(), [&form] { return form.warning(); },
        [this, &form] {
            mMemoryFlags = form.flags();
            return true;
        });
}

// A null `variable`, or one that holds no buffer, leaves `edited` null, and saving then creates a
// variable instead of updating one.
void VariableCreator::getBuffer(CachedVariable* variable) {
    BufferForm form(this, mVariables);
    connect(form.flagsButton(), &QPushButton::clicked, this, &VariableCreator::setMemoryOptions);
    auto* edited = variable != nullptr
                       ? dynamic_cast<VornakBufferVariable*>(variable->getVariable())
                       : nullptr;
    if (edited != nullptr) {
        form.fill(*edited);
        // Loaded before the form runs, so the flags button opens on this buffer's own flags, and a
        // save without a visit to the chooser keeps them.
        mMemoryFlags = QString::fromStdString(edited->MemoryFlags());
    }
    // Both lambdas see `variable` by reference, because saveBuffer() may reset it between two
    // presses of Done; the name check must not go on excepting a variable that is gone.
    runForm(
        form.dialog(), [&form, &variable] { return form.warning(variable); },
        [&] { return saveBuffer(form.values(mMemoryFlags), edited, variable); });
}

// Returns whether the form may close. A KitError with a text is shown here and gives false, so the
// user can correct the entries; an exception of another type passes on to runForm().
bool VariableCreator::saveBuffer(const BufferValues& values, VornakBufferVariable*& edited,
                                 CachedVariable*& variable) {
    emit sendShowStatusMessage("Saving Variable...");
    try {
        if (edited == nullptr) {
            addBuffer(values);
            return true;
        }
        // A replaced buffer is gone: a further attempt creates its successor.
        VornakBufferVariable* target = edited;
        edited = nullptr;
        variable = nullptr;
        // True means the same object was updated. The pointers are put back before
        // InitializeBuffer(), so if that throws, the next Done edits this buffer again. After a
        // replacement they stay null.
        if (updateBuffer(*target, values)) {
            edited = target;
            variable = mMaker->bufferHolder(target);
            VariableMaker::InitializeBuffer(*target);
        }
        mTree->rebuildAndSelect(VariableStore::BuffersCategory, values.name);
        emit VariableEdited();
        return true;
    } catch (const KitError& error) {
        if (error.text().empty()) {
            // The user kept an assigned buffer: the edit is abandoned.
            return true;
        }
        QMessageBox::critical(nullptr, "Buffer Creation Error",
                              QString::fromStdString(error.text()));
    }
    return false;
}

// The variable is made before its tree row, so a throw from the maker leaves no row behind. The IO
// mode text is taken from the made variable, since `values` carries only a number.
void VariableCreator::addBuffer(const BufferValues& values) {
    CachedVariable* made = mMaker->addBuffer(values);
    const QString ioMode = VariableTree::IoModeText(made->getVariable());
    showNewVariable(mTree->appendNewVariable(
        kBufferKind, values.name,
        {"Memory space: " + values.memSpace,
         "Data type: " + QString::fromStdString(values.type.name),
         VariableTree::BufferSourceLabel(values.source, values.randomized, values.allZeroes),
         QString("Size: %0").arg(values.count), "IO Mode: " + ioMode}));
}

// The braces below fill BufferValues by position, so their order must follow its members.
// `details` is dereferenced and must not be null.
void VariableCreator::AddNewBuffer(const QString& memSpace, const DataTypesDetailsStruct* details,
                                   const QString& name, const QString& source, bool randomized,
                                   bool allZeroes, const QString& access,
                                   const QString& memoryFlags, unsigned long count, int ioMode,
                                   bool readOutputData) {
    addBuffer({memSpace, *details, name, source, randomized, allZeroes, access, memoryFlags, count,
               ioMode, readOutputData});
}

// Returns true if the buffer was updated in place, and false if a new one was created instead;
// after false the caller must not use `buffer` again.
bool VariableCreator::updateBuffer(VornakBufferVariable& buffer, const BufferValues& values) {
    if (mMaker->updateBuffer(buffer, values)) {
        return true;
    }
    // The kind changes: the edited buffer itself (found by identity, since its name may change in
    // the same edit) makes room for a new one.
    CachedVariable* edited = mMaker->bufferHolder(&buffer);
    if (edited != nullptr && !removeVariable(edited)) {
        // The empty text is a signal to saveBuffer(), which then ends the edit without an error
        // box.
        throw KitError(std::string());
    }
    mTree->rebuildExpanded();
    addBuffer(values);
    return false;
}

void VariableCreator::getImage(CachedVariable* variable) {
    ImageForm form(this, mVariables);
    connect(form.flagsButton(), &QPushButton::clicked, this, &VariableCreator::setMemoryOptions);
    auto* edited =
        variable != nullptr ? dynamic_cast<VornakImageVariable*>(variable->getVariable()) : nullptr;
    if (edited != nullptr) {
        form.fill(*edited);
        mMemoryFlags = QString::fromStdString(edited->MemoryFlags());
    }
    // An image is edited in place, so `edited` and `variable` stay the same however often Done is
    // pressed. saveImage() catches nothing: a failure closes the form and reaches the caller of
    // getImage() through runForm().
    runForm(
        form.dialog(), [&form, variable] { return form.warning(variable); },
        [&] {
            saveImage(form.values(mMemoryFlags), edited);
            return true;
        });
}

// A new image gets its row from addImage() and returns early. An edited one may have a new name,
// so the tree is rebuilt and the row selected by the name just saved.
void VariableCreator::saveImage(const ImageValues& values, VornakImageVariable* edited) {
    emit sendShowStatusMessage("Saving Variable...");
    if (edited == nullptr) {
        addImage(values);
        return;
    }
    mMaker->updateImage(*edited, values);
    mTree->rebuildAndSelect(VariableStore::ImagesCategory, values.name);
    emit VariableEdited();
}

void VariableCreator::addImage(const ImageValues& values) {
    CachedVariable* made = mMaker->addImage(values);
    const QString ioMode = VariableTree::IoModeText(made->getVariable());
    // Until the tree is next built from the store, a new image's rows also name the data type
    // the form showed.
    showNewVariable(mTree->appendNewVariable(
        kImageKind, values.name,
        {"Data type: " + values.dataType, "Source: " + values.source,
         "Access Qualifier: " + values.access, QString("Width: %0").arg(values.width),
         QString("Height: %0").arg(values.height), "Channel data type: " + values.channelDataType,
         "Channel order: " + values.channelOrder, "IO Mode: " + ioMode}));
}

void VariableCreator::AddNewImage(const QString& dataTypeText, const QString& name,
                                  const QString& source, const QString& access, unsigned long width,
                                  unsigned long height, const QString& channelDataType,
                                  const QString& channelOrder, int ioMode,
                                  const QString& memoryFlags, bool readOutputData) {
    // Filled by position: width and height have the same type, so swapping them would compile
    // without complaint.
    addImage({dataTypeText, name, source, access, width, height, channelDataType, channelOrder,
              ioMode, memoryFlags, readOutputData});
}

// Samplers carry no memory flags, so this dialog has no flags button and leaves mMemoryFlags
// alone.
void VariableCreator::getSampler(CachedVariable* variable) {
    SamplerForm form(this, mVariables);
    auto* edited = variable != nullptr
                       ? dynamic_cast<VornakSamplerVariable*>(variable->getVariable())
                       : nullptr;
    if (edited != nullptr) {
        form.fill(*edited);
    }
    runForm(
        form.dialog(), [&form, variable] { return form.warning(variable); },
        [&] {
            saveSampler(form.values(), edited);
            return true;
        });
}

void VariableCreator::saveSampler(const SamplerValues& values, VornakSamplerVariable* edited) {
    emit sendShowStatusMessage("Saving Variable...");
    if (edited == nullptr) {
        addSampler(values);
        return;
    }
    mMaker->updateSampler(*edited, values);
    mTree->rebuildAndSelect(VariableStore::SamplersCategory, values.name);
    emit VariableEdited();
}

void VariableCreator::addSampler(const SamplerValues& values) {
    // The returned variable is not needed here: a sampler's rows come from the form's values
    // alone, without an IO mode.
    mMaker->addSampler(values);
    showNewVariable(mTree->appendNewVariable(
        kSamplerKind, values.name,
        {QString("Normalized Coordinates: ") + (values.normalized ? "True" : "False"),
         "Addressing Mode: " + values.addressingMode, "Filtering Mode: " + values.filterMode}));
}

void VariableCreator::AddNewSampler(const QString& name, bool normalized,
                                    const QString& addressingMode, const QString& filterMode) {
    addSampler({name, normalized, addressingMode, filterMode});
}

} // namespace Zavik::OpenCL::Tools
