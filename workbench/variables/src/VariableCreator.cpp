// VariableCreator.cpp - the variables dialog: construction, the tree, the context menu and the
// show, add, edit and delete commands. The dialogs of each kind are in VariableDialogs.cpp.
#include "variables/VariableCreator.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "variables/CachedVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"

#include "support/VornakErrorBox.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace Zavik::OpenCL::Tools {

VariableCreator* VariableCreator::sInstance = nullptr;

namespace {

const QString BuffersCategory = "Buffers";
const QString ImagesCategory = "Images";
const QString SamplersCategory = "Samplers";
const QString SourcePrefix = "Source: ";

} // namespace

VariableCreator* VariableCreator::GetInstance(QWidget* parent) {
    if (sInstance == nullptr) {
        sInstance = new VariableCreator(parent);
    }
    return sInstance;
}

VariableCreator::VariableCreator(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      mMemoryFlags("CL_MEM_USE_HOST_PTR") {
    InitializeDataTypes();
    setWindowTitle("Variables Management");
    resize(300, 300);

    for (const DataTypesDetailsStruct* row : std::as_const(DataTypesDetails)) {
        mTypeNames << QString::fromStdString(row->name);
    }
    mAccessQualifiers << "__read_only"
                      << "__write_only";
    mChannelDataTypes << "CL_SNORM_INT8"
                      << "CL_SNORM_INT16"
                      << "CL_UNORM_INT8"
                      << "CL_UNORM_INT16"
                      << "CL_UNORM_SHORT_565"
                      << "CL_UNORM_SHORT_555"
                      << "CL_UNORM_INT_101010"
                      << "CL_SIGNED_INT8"
                      << "CL_SIGNED_INT16"
                      << "CL_SIGNED_INT32"
                      << "CL_UNSIGNED_INT8"
                      << "CL_UNSIGNED_INT16"
                      << "CL_UNSIGNED_INT32"
                      << "CL_HALF_FLOAT"
                      << "CL_FLOAT";
    mChannelOrders << "CL_A"
                   << "CL_R"
                   << "CL_Rx"
                   << "CL_RG"
                   << "CL_RGx"
                   << "CL_RA"
                   << "CL_RGB"
                   << "CL_RGBx"
                   << "CL_RGBA"
                   << "CL_ARGB"
                   << "CL_BGRA"
                   << "CL_INTENSITY"
                   << "CL_LUMINANCE";
    mAddressingModes << "CL_ADDRESS_MIRRORED_REPEAT"
                     << "CL_ADDRESS_REPEAT"
                     << "CL_ADDRESS_CLAMP_TO_EDGE"
                     << "CL_ADDRESS_CLAMP"
                     << "CL_ADDRESS_NONE";
    mFilterModes << "CL_FILTER_NEAREST"
                 << "CL_FILTER_LINEAR";

    mCloseButton = new QPushButton("Close", this);
    mAddButton = new QPushButton("Add", this);
    mAssignButton = new QPushButton("Assign", this);
    connect(mCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mAddButton, &QPushButton::clicked, this, &VariableCreator::addVariable);
    connect(mAssignButton, &QPushButton::clicked, this, &VariableCreator::saveSelection);
    mAssignButton->hide();
    mAssignButton->setEnabled(false);
    mAssignButton->setDefault(true);

    mTreeView = new QTreeView(this);
    mTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(mTreeView, &QTreeView::doubleClicked, this, &VariableCreator::saveSelection);
    connect(mTreeView, &QTreeView::pressed, this, &VariableCreator::toggleAssignButtonEnabled);
    mTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTreeView, &QTreeView::customContextMenuRequested, this,
            &VariableCreator::showContextMenu);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mAddButton);
    buttons->addWidget(mAssignButton);
    buttons->addWidget(mCloseButton);

    createMenu();

    auto* layout = new QVBoxLayout();
    layout->setMenuBar(mMenuBar);
    layout->addWidget(mTreeView);
    layout->addLayout(buttons);
    setLayout(layout);
}

VariableCreator::~VariableCreator() {
    if (sInstance == this) {
        sInstance = nullptr;
    }
}

void VariableCreator::createMenu() {
    mMenuBar = new QMenuBar(this);
    mActionsMenu = mMenuBar->addMenu("Actions...");
    mShowAction = new QAction("Show variable contents", this);
    mEditAction = new QAction("Edit variable properties", this);
    mDeleteAction = new QAction("Delete variable", this);
    mDeleteAllAction = new QAction("Delete all variables", this);
    mActionsMenu->addAction(mShowAction);
    mActionsMenu->addAction(mEditAction);
    mActionsMenu->addAction(mDeleteAction);
    mActionsMenu->addAction(mDeleteAllAction);
    connect(mShowAction, &QAction::triggered, this, &VariableCreator::showVariableContent);
    connect(mEditAction, &QAction::triggered, this, &VariableCreator::editVariable);
    connect(mDeleteAction, &QAction::triggered, this, &VariableCreator::deleteOneVariable);
    connect(mDeleteAllAction, &QAction::triggered, this, &VariableCreator::deleteAllVariables);
    mShowAction->setEnabled(false);
    mEditAction->setEnabled(false);
    mDeleteAction->setEnabled(false);
}

void VariableCreator::Initialize(VariableStore* variables) {
    mVariables = variables;
    // The window saves the variables when the store says they changed.
    if (variables != nullptr) {
        connect(this, &VariableCreator::VariableListsChanged, variables,
                &VariableStore::notifyVariablesChanged, Qt::UniqueConnection);
    }
    createModel();
    mTreeView->setModel(mModel);
}

void VariableCreator::setMode(const VornakBaseVariable* variable, QString& text) {
    switch (static_cast<int>(variable->IOMode())) {
    case 0:
        text = "Input";
        break;
    case 1:
        text = "Output";
        break;
    case 2:
        text = "InOut";
        break;
    default:
        text = "Invalid IO mode";
        break;
    }
}

QStandardItem* VariableCreator::categoryItem(const QString& category) const {
    if (mModel == nullptr) {
        return nullptr;
    }
    const QList<QStandardItem*> found = mModel->findItems(category, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.front();
}

void VariableCreator::appendVariableRows(const QString& category, const QString& icon,
                                         const QString& name, const QStringList& properties,
                                         bool makeCurrent) {
    QStandardItem* parent = categoryItem(category);
    if (parent == nullptr) {
        return;
    }
    auto* item = new QStandardItem(QIcon(icon), name);
    parent->appendRow(item);
    for (const QString& property : properties) {
        item->appendRow(new QStandardItem(property));
    }
    if (makeCurrent) {
        mTreeView->setCurrentIndex(item->index());
        mTreeView->setFocus();
        if (mAssignButton->isVisible()) {
            mAssignButton->setEnabled(true);
        }
    }
}

void VariableCreator::createModel() {
    delete mModel;
    mModel = new QStandardItemModel(3, 1, this);
    mModel->setHorizontalHeaderLabels(QStringList() << "Varibles in system");
    mModel->setItem(0, 0, new QStandardItem(BuffersCategory));
    mModel->setItem(1, 0, new QStandardItem(ImagesCategory));
    mModel->setItem(2, 0, new QStandardItem(SamplersCategory));
    QString mode;
    if (mVariables != nullptr) {
        for (const CachedVariable* cached : std::as_const(mVariables->buffers())) {
            const auto* buffer = dynamic_cast<const VornakBufferVariable*>(cached->getVariable());
            if (buffer == nullptr || buffer->IsHiddenFromUser()) {
                continue;
            }
            setMode(buffer, mode);
            appendVariableRows(
                BuffersCategory, ":/images/buffer.png", QString::fromStdString(buffer->Name()),
                {"Memory space: " + QString::fromStdString(buffer->MemSpace()),
                 "Data type: " + QString::fromStdString(buffer->FullDataType()),
                 GetBufferSourceLabel(QString::fromStdString(buffer->SourceValue()),
                                      buffer->IsRandomized(), buffer->AllZeroes()),
                 "Size: " + QString::number(buffer->BufferSize()), "IO Mode: " + mode},
                false);
        }
    }
    if (mVariables != nullptr) {
        for (const CachedVariable* cached : std::as_const(mVariables->images())) {
            const auto* image = dynamic_cast<const VornakImageVariable*>(cached->getVariable());
            if (image == nullptr) {
                continue;
            }
            setMode(image, mode);
            appendVariableRows(
                ImagesCategory, ":/images/image.png", QString::fromStdString(image->Name()),
                {SourcePrefix + QString::fromStdString(image->SourceValue()),
                 "Access Qualifier: " + QString::fromStdString(image->Access()),
                 "Width: " + QString::number(image->Width()),
                 "Height: " + QString::number(image->Height()),
                 "Channel data type: " + QString::fromStdString(image->ChannelDataType()),
                 "Channel order: " + QString::fromStdString(image->ChannelOrder()),
                 "IO Mode: " + mode},
                false);
        }
    }
    if (mVariables != nullptr) {
        for (const CachedVariable* cached : std::as_const(mVariables->samplers())) {
            const auto* sampler = dynamic_cast<const VornakSamplerVariable*>(cached->getVariable());
            if (sampler == nullptr) {
                continue;
            }
            appendVariableRows(
                SamplersCategory, ":/images/sampler.png", QString::fromStdString(sampler->Name()),
                {QString("Normalized Coordinates: ") +
                     (sampler->NormalizedCoordinates() ? "True" : "False"),
                 "Addressing Mode: " + QString::fromStdString(sampler->AddressingMode()),
                 "Filtering Mode: " + QString::fromStdString(sampler->FilteringMode())},
                false);
        }
    }
}

void VariableCreator::setSelectedType(const QString& type) {
    if (mModel == nullptr || mTreeView == nullptr) {
        return;
    }
    mSelectedType = type;
    mTreeView->collapseAll();
    ExpandOneType(type);
}

void VariableCreator::ExpandOneType(const QString& type) {
    if (mModel == nullptr) {
        return;
    }
    const QList<QStandardItem*> found = mModel->findItems(type, Qt::MatchExactly, 0);
    if (found.size() == 1) {
        mTreeView->expand(found.front()->index());
    }
}

void VariableCreator::ExpandAllTypes() {
    if (mModel == nullptr || mTreeView == nullptr) {
        return;
    }
    mTreeView->collapseAll();
    ExpandOneType(BuffersCategory);
    ExpandOneType(ImagesCategory);
    ExpandOneType(SamplersCategory);
}

void VariableCreator::toggleAssignButtonEnabled(QModelIndex modelIndex) {
    const QString parentText = modelIndex.parent().data().toString();
    const QString text = modelIndex.data().toString();
    const QModelIndex firstChild =
        mModel != nullptr ? mModel->index(0, 0, modelIndex) : QModelIndex();
    mAssignButton->setEnabled(modelIndex.isValid() && parentText == mSelectedType &&
                              !firstChild.data().toString().isEmpty());
    const bool hasChildren = !text.isEmpty() && firstChild.isValid();
    mShowAction->setEnabled(hasChildren && parentText != SamplersCategory);
    mEditAction->setEnabled(hasChildren);
    mDeleteAction->setEnabled(hasChildren);
}

void VariableCreator::refreshActions() {
    toggleAssignButtonEnabled(mTreeView->currentIndex());
}

void VariableCreator::saveSelection() {
    if (!mAssignButton->isEnabled()) {
        return;
    }
    mSelection = mTreeView->currentIndex().data().toString();
    accept();
}

void VariableCreator::showContextMenu(QPoint pos) {
    QMenu menu;
    menu.addAction(mShowAction);
    menu.addAction(mEditAction);
    menu.addAction(mDeleteAction);
    menu.addAction(mDeleteAllAction);
    menu.exec(mTreeView->viewport()->mapToGlobal(pos));
}

void VariableCreator::showVariableContent() {
    const QModelIndex current = mTreeView->currentIndex();
    const QString text = current.data().toString();
    const QString parentText = current.parent().data().toString();
    if (text == BuffersCategory || text == ImagesCategory) {
        QMessageBox::warning(this, "Warning!",
                             "Please select a specific buffer/image to view its contents");
        return;
    }
    if (parentText != BuffersCategory && parentText != ImagesCategory) {
        return;
    }
    for (int row = 0; row < mModel->rowCount(current); ++row) {
        const QModelIndex child = mModel->index(row, 0, current);
        if (child.data().toString().contains(SourcePrefix)) {
            showItemData(child);
            return;
        }
    }
}

void VariableCreator::showItemData(QModelIndex modelIndex) {
    const QString text = modelIndex.data().toString();
    const QString category = modelIndex.parent().parent().data().toString();
    if (!text.contains(SourcePrefix)) {
        return;
    }
    if (category == BuffersCategory) {
        const std::string name = modelIndex.parent().data().toString().toStdString();
        VornakBufferVariable* buffer = nullptr;
        for (CachedVariable* cached : std::as_const(mVariables->buffers())) {
            if (cached->getVariable()->Name() == name) {
                buffer = dynamic_cast<VornakBufferVariable*>(cached->getVariable());
                break;
            }
        }
        if (buffer == nullptr) {
            QMessageBox::critical(this, "Error!", "Failed to find the buffer");
            return;
        }
        if (buffer->IOMode() == ARG_OUTPUT) {
            QMessageBox::warning(this, "Warning!",
                                 "Cannot show contents of an output buffer variable");
            return;
        }
        auto* viewer = new ShowBufferContentDialog(this);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        if (buffer->BasicType() == VORNAK_CHAR || buffer->BasicType() == VORNAK_UCHAR) {
            viewer->mIsChar = true;
            viewer->setBufferType(QString::fromStdString(buffer->FullDataType()));
        }
        try {
            viewer->showContent(buffer, false);
        } catch (const std::string& error) {
            QApplication::restoreOverrideCursor();
            QMessageBox::critical(this, "Error!", QString::fromStdString(error));
            viewer->deleteLater();
            return;
        }
        mModel->setData(modelIndex, SourcePrefix + QString::fromStdString(buffer->SourceValue()),
                        Qt::EditRole);
        return;
    }
    if (category == ImagesCategory) {
        QString path = text;
        path.remove(SourcePrefix);
        if (path.isEmpty()) {
            QMessageBox::warning(this, "Warning!",
                                 "Cannot show contents of an output image variable");
            return;
        }
        auto* viewer = new ShowImageContentDialog(this);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->showContent(path);
    }
}

void VariableCreator::addVariable() {
    const QStringList kinds{"Buffer", "Image", "Sampler"};
    int preselected = 0;
    if (mSelectedType == ImagesCategory) {
        preselected = 1;
    } else if (mSelectedType == SamplersCategory) {
        preselected = 2;
    }
    bool ok = false;
    const QString kind = QInputDialog::getItem(this, "Select variable type", "Type:", kinds,
                                               preselected, false, &ok, windowFlags());
    if (ok) {
        try {
            if (kind == "Buffer") {
                getBuffer(nullptr);
            } else if (kind == "Image") {
                getImage(nullptr);
            } else if (kind == "Sampler") {
                getSampler(nullptr);
            }
        } catch (const std::string& error) {
            // Qt cannot carry an exception through its signal delivery: the slot reports it the
            // way the application reports one that no handler caught.
            ShowVornakError(error);
        }
    }
    refreshActions();
    emit VariableListsChanged();
}

QList<CachedVariable*>* VariableCreator::listOf(const QString& category) const {
    return mVariables != nullptr ? mVariables->listOf(category) : nullptr;
}

void VariableCreator::editVariable() {
    const QModelIndex current = mTreeView->currentIndex();
    const QString name = current.data().toString();
    const QString kind = current.parent().data().toString();
    const QString grandparent = current.parent().parent().data().toString();
    bool found = false;
    QList<CachedVariable*>* list = listOf(kind);
    if (grandparent.isEmpty() && list != nullptr) {
        for (CachedVariable* cached : std::as_const(*list)) {
            if (QString::fromStdString(cached->getVariable()->Name()) != name) {
                continue;
            }
            found = true;
            try {
                if (kind == BuffersCategory) {
                    getBuffer(cached);
                } else if (kind == ImagesCategory) {
                    getImage(cached);
                } else {
                    getSampler(cached);
                }
            } catch (const std::string& error) {
                ShowVornakError(error);
            }
            break;
        }
    }
    refreshActions();
    if (found) {
        emit VariableListsChanged();
    }
}

void VariableCreator::deleteOneVariable() {
    const QModelIndex current = mTreeView->currentIndex();
    deleteOneVariableByName(current.data().toString(), current.parent().data().toString());
    emit VariableListsChanged();
    refreshActions();
}

bool VariableCreator::removeVariable(QList<CachedVariable*>* list, CachedVariable* variable) {
    if (!OKToRemove(variable)) {
        return false;
    }
    list->removeOne(variable);
    delete variable;
    return true;
}

void VariableCreator::deleteOneVariableByName(const QString& name, const QString& type) {
    QList<CachedVariable*>* list = listOf(type);
    if (list == nullptr) {
        QMessageBox::warning(this, "Warning!",
                             "Can't delete.\nPlease select the variable to delete it.");
        return;
    }
    const std::string wanted = name.toStdString();
    for (CachedVariable* cached : std::as_const(*list)) {
        if (cached->getVariable()->Name() == wanted) {
            removeVariable(list, cached);
            break;
        }
    }
    createModel();
    mTreeView->setModel(mModel);
    ExpandAllTypes();
}

bool VariableCreator::OKToRemove(CachedVariable* variable) {
    const QString kernels = QString::fromStdString(variable->AssignedOn());
    if (kernels.isEmpty()) {
        return true;
    }
    const QString question = "Variable " + QString::fromStdString(variable->getVariable()->Name()) +
                             " is assigned to " + kernels + " - are you sure?";
    if (QMessageBox::question(this, "Delete Variable", question,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return false;
    }
    variable->UnassignAll();
    emit VariableDeleted(QVector<CachedVariable*>{variable});
    return true;
}

void VariableCreator::deleteAllVariables() {
    QVector<CachedVariable*> collected;
    if (QMessageBox::question(this, "Delete All Variables", "This is irreversible - are you sure?",
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        for (const QString& category : {ImagesCategory, BuffersCategory, SamplersCategory}) {
            QList<CachedVariable*>* list = listOf(category);
            if (list == nullptr) {
                continue;
            }
            for (CachedVariable* cached : std::as_const(*list)) {
                cached->UnassignAll();
                collected.append(cached);
            }
            list->clear();
        }
        emit VariableDeleted(collected);
        emit VariableListsChanged();
    }
    createModel();
    mTreeView->setModel(mModel);
    for (CachedVariable* cached : std::as_const(collected)) {
        delete cached;
    }
    refreshActions();
}

VornakStructDefinition* VariableCreator::findStruct(const std::string& name) const {
    if (mVariables != nullptr) {
        for (VornakStructDefinition* definition : std::as_const(mVariables->structs())) {
            if (definition->Name() == name) {
                return definition;
            }
        }
    }
    return nullptr;
}

} // namespace Zavik::OpenCL::Tools
