// VariableCreator.h - the workbench's single dialog for the buffers, images and samplers that
// kernel arguments receive: a tree of the variables with their properties, their content viewers,
// and the dialogs that create, edit and delete them.
//
// The variables and the user structs belong to the main window's store; the dialog keeps a
// pointer to it and changes its lists in place. It is used for management (shown without blocking,
// Assign hidden) and for assignment (chooseVariable: run modally with Assign visible, limited to
// one category, returning the variable the user assigned).
//
// The dialog is the face of its parts: the tree (VariableTree), the forms (VariableForms.h), the
// making of engine variables from their values (VariableMaker) and the content viewers
// (ContentViewerLauncher.h). It runs the commands, asks before an assigned variable goes, and
// sends the signals.
#pragma once

#include "variables/CachedVariable.h"
#include "variables/SingleDialog.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace Zavik::OpenCL::Tools {

class FormDialog;
class VariableMaker;
class VariableTree;
class VornakBufferVariable;
class VornakImageVariable;
class VornakSamplerVariable;
struct BufferValues;
struct ImageValues;
struct SamplerValues;

class VariableCreator : public QDialog,
                        public VariableTypeTable,
                        public SingleDialog<VariableCreator> {
    Q_OBJECT

public:
    // One instance at a time (SingleDialog::GetInstance).
    ~VariableCreator() override;

    // Works on `variables` (the window's store, which outlives the dialog's use of it) and
    // rebuilds the tree from it.
    void Initialize(VariableStore* variables);
    void createModel();
    void setSelectedType(const QString& type);
    void ExpandOneType(const QString& type);
    void ExpandAllTypes();
    // Asks before a variable that kernels use is deleted; true when it may be deleted.
    bool OKToRemove(CachedVariable* variable);
    // `row` is the variable's row in its kind, where the keys stay once it is gone.
    void deleteOneVariableByName(const QString& name, const QString& type, int row);

    // The dialogs of each kind: null creates a variable, otherwise the variable is edited. The
    // image dialog lets the picture file's error text (std::string) pass.
    void getBuffer(CachedVariable* variable);
    void getImage(CachedVariable* variable);
    void getSampler(CachedVariable* variable);

    // Throw std::string; a failed variable is not added.
    void AddNewBuffer(const QString& memSpace, const DataTypesDetailsStruct* details,
                      const QString& name, const QString& source, bool randomized, bool allZeroes,
                      const QString& access, const QString& memoryFlags, unsigned long count,
                      int ioMode, bool readOutputData);
    void AddNewImage(const QString& dataTypeText, const QString& name, const QString& source,
                     const QString& access, unsigned long width, unsigned long height,
                     const QString& channelDataType, const QString& channelOrder, int ioMode,
                     const QString& memoryFlags, bool readOutputData);
    void AddNewSampler(const QString& name, bool normalized, const QString& addressingMode,
                       const QString& filterMode);

    // The analysis panel's upload reads an image's picture through this.
    static void ReadImageRawData(const QString& path, VornakImageVariable* image);
    static bool validateMemoryFlags(QList<QListWidgetItem*>& items, QString& message);

    // Assignment: runs the dialog modally with Assign shown (starting disabled when
    // `assignEnabled` is false) and the tree limited to `category`, its top right corner at
    // `topRight` when given. The name of the variable the user assigned, or nothing when the
    // dialog was closed without one. Assign is hidden again on return.
    std::optional<QString> chooseVariable(const QString& category, bool assignEnabled,
                                          const QPoint* topRight);

    // What the tests look at.
    QPushButton* assignButton() const { return mAssignButton; }
    QTreeView* treeView() const { return mTreeView; }
    QStandardItemModel* model() const;
    QAction* showAction() const { return mShowAction; }
    QAction* editAction() const { return mEditAction; }
    QAction* deleteAction() const { return mDeleteAction; }
    QAction* deleteAllAction() const { return mDeleteAllAction; }
    const QString& memoryFlags() const { return mMemoryFlags; }
    const QString& selectedType() const { return mSelectedType; }
    QMenuBar* menuBar() const { return mMenuBar; }

signals:
    void VariableDeleted(QVector<CachedVariable*> Variables);
    void VariableEdited();
    void VariableListsChanged();
    void sendShowStatusMessage(QString message);

private slots:
    void addVariable();
    void saveSelection();
    void showItemData(QModelIndex modelIndex);
    void toggleAssignButtonEnabled(QModelIndex modelIndex);
    void showContextMenu(QPoint pos);
    void setMemoryOptions();
    void deleteOneVariable();
    void deleteAllVariables();
    void showVariableContent();
    void editVariable();

private:
    friend class SingleDialog<VariableCreator>;
    explicit VariableCreator(QWidget* parent);
    void createMenu();
    // Makes the new variable's row current; in assignment mode it may then be assigned.
    void showNewVariable(const QModelIndex& index);
    // Removes `variable` from the store after OKToRemove agreed and frees it; false when refused.
    bool removeVariable(CachedVariable* variable);
    void refreshActions();

    // Shows a form until it is cancelled or saved: Done with a warning keeps it open with what
    // was typed, the warning shown over it, and so does a save that returns false. What a save
    // throws closes the form and is thrown on from here.
    void runForm(FormDialog& form, const std::function<QString()>& warning,
                 const std::function<bool()>& save);
    // The forms' saving. A buffer that failed is reported and keeps its form open; `edited` and
    // `variable` follow a buffer that an edit replaced.
    bool saveBuffer(const BufferValues& values, VornakBufferVariable*& edited,
                    CachedVariable*& variable);
    void saveImage(const ImageValues& values, VornakImageVariable* edited);
    void saveSampler(const SamplerValues& values, VornakSamplerVariable* edited);
    // What AddNewBuffer, AddNewImage and AddNewSampler do with their values.
    void addBuffer(const BufferValues& values);
    // Changes the buffer in place and returns true, or replaces it when it changes between a
    // struct and a table type and returns false.
    bool updateBuffer(VornakBufferVariable& buffer, const BufferValues& values);
    void addImage(const ImageValues& values);
    void addSampler(const SamplerValues& values);

    QPushButton* mCloseButton = nullptr;
    QPushButton* mAddButton = nullptr;
    QPushButton* mAssignButton = nullptr;
    // The variable whose row Assign (or a double click) took last.
    QString mSelection;
    QTreeView* mTreeView = nullptr;
    std::unique_ptr<VariableTree> mTree;
    std::unique_ptr<VariableMaker> mMaker;
    VariableStore* mVariables = nullptr;
    QString mSelectedType;
    // The memory flags of the next buffer or image: the last choice, or the edited variable's.
    QString mMemoryFlags;
    QMenuBar* mMenuBar = nullptr;
    QMenu* mActionsMenu = nullptr;
    QAction* mShowAction = nullptr;
    QAction* mEditAction = nullptr;
    QAction* mDeleteAction = nullptr;
    QAction* mDeleteAllAction = nullptr;
};

} // namespace Zavik::OpenCL::Tools
