// VariableCreator.h - the workbench's single dialog for the buffers, images and samplers that
// kernel arguments receive: a tree of the variables with their properties, their content viewers,
// and the dialogs that create, edit and delete them.
//
// The variables and the user structs belong to the main window's store; the dialog keeps a
// pointer to it and changes its lists in place. It is used for management (shown without blocking,
// Assign hidden) and for assignment (run modally with Assign visible, limited to one category;
// the caller then reads mSelection).
#pragma once

#include "variables/CachedVariable.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

class QAction;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace Zavik::OpenCL::Tools {

class VornakBaseVariable;
class VornakBufferVariable;
class VornakImageVariable;
class VornakStructDefinition;

class VariableCreator : public QDialog, public VariableTypeTable {
    Q_OBJECT

public:
    // The single instance; the first call creates it with `parent`, later calls ignore it. The
    // instance lives as long as its owner: it is destroyed with its Qt parent (the main window) or
    // by delete, and the next call after that creates a new one. Callers never keep the pointer
    // beyond their owner's life.
    static VariableCreator* GetInstance(QWidget* parent);
    ~VariableCreator() override;

    // Works on `variables` (the window's store, which outlives the dialog's use of it) and
    // rebuilds the tree from it.
    void Initialize(VariableStore* variables);
    void createModel();
    void setSelectedType(const QString& type);
    void ExpandOneType(const QString& type);
    void ExpandAllTypes();
    static void setMode(const VornakBaseVariable* variable, QString& text);
    // Asks before a variable that kernels use is deleted; true when it may be deleted.
    bool OKToRemove(CachedVariable* variable);
    void deleteOneVariableByName(const QString& name, const QString& type);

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
    // Changes the buffer in place and returns true, or replaces it when it changes between a
    // struct and a table type and returns false.
    bool UpdateBuffer(VornakBufferVariable* variable, const QString& memSpace,
                      const DataTypesDetailsStruct* details, const QString& name,
                      const QString& source, bool randomized, bool allZeroes, const QString& access,
                      const QString& memoryFlags, unsigned long count, int ioMode,
                      bool readOutputData);
    void AddNewImage(const QString& dataTypeText, const QString& name, const QString& source,
                     const QString& access, unsigned long width, unsigned long height,
                     const QString& channelDataType, const QString& channelOrder, int ioMode,
                     const QString& memoryFlags, bool readOutputData);
    void AddNewSampler(const QString& name, bool normalized, const QString& addressingMode,
                       const QString& filterMode);

    static void VerifyImageFormat(const QString& path);
    static void ReadImageRawData(const QString& path, VornakImageVariable* image);
    static bool validateMemoryFlags(QList<QListWidgetItem*>& items, QString& message);
    static QString GetBufferSourceLabel(const QString& source, bool randomized, bool allZeroes);
    static bool DoesVariableExist(const QString& name, const CachedVariable* self,
                                  const QList<CachedVariable*>* list);

    // Read and set directly by the callers.
    QPushButton* mAssignButton = nullptr;
    QString mSelection;

    // What the tests look at.
    QTreeView* treeView() const { return mTreeView; }
    QStandardItemModel* model() const { return mModel; }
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
    explicit VariableCreator(QWidget* parent);
    void createMenu();
    // The first top-level item whose text is `category`, or null.
    QStandardItem* categoryItem(const QString& category) const;
    // Appends a variable item with its property rows under `category` and makes it current.
    void appendVariableRows(const QString& category, const QString& icon, const QString& name,
                            const QStringList& properties, bool makeCurrent);
    void rebuildAndSelect(const QString& category, const QString& name);
    QList<CachedVariable*>* listOf(const QString& category) const;
    // Removes `variable` from `list` after OKToRemove agreed and frees it; false when refused.
    bool removeVariable(QList<CachedVariable*>* list, CachedVariable* variable);
    VornakStructDefinition* findStruct(const std::string& name) const;
    // Throws "Failed to get struct definition: struct name wasn't found" when there is none.
    VornakStructDefinition* findStructOrThrow(const std::string& name) const;
    void refreshActions();

    // The buffer dialog's steps: its widgets, their values from an edited buffer, the warning
    // that keeps it open (empty when none), and saving; saving returns false when the dialog
    // stays open after an error.
    struct BufferForm;
    void buildBufferForm(QDialog& dialog, BufferForm& form);
    void fillBufferForm(BufferForm& form, const VornakBufferVariable& edited);
    QString bufferFormWarning(const BufferForm& form, const CachedVariable* variable) const;
    bool saveBufferForm(const BufferForm& form, VornakBufferVariable*& edited,
                        CachedVariable*& variable);

    QPushButton* mCloseButton = nullptr;
    QPushButton* mAddButton = nullptr;
    QTreeView* mTreeView = nullptr;
    QStandardItemModel* mModel = nullptr;
    VariableStore* mVariables = nullptr;
    QStringList mTypeNames;
    QStringList mAccessQualifiers;
    QStringList mChannelDataTypes;
    QStringList mChannelOrders;
    QStringList mAddressingModes;
    QStringList mFilterModes;
    QString mSelectedType;
    QString mMemoryFlags;
    bool mReadOutputData = true;
    QMenuBar* mMenuBar = nullptr;
    QMenu* mActionsMenu = nullptr;
    QAction* mShowAction = nullptr;
    QAction* mEditAction = nullptr;
    QAction* mDeleteAction = nullptr;
    QAction* mDeleteAllAction = nullptr;

    static VariableCreator* sInstance;
};

} // namespace Zavik::OpenCL::Tools
