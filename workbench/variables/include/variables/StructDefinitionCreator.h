// StructDefinitionCreator.h - the modal dialog that edits one user struct: its name and a table
// of (type, name) field rows. It builds the definition after checking the input (a struct or
// field name it cannot take is kept as typed and refused with its reason). The type names it
// offers for fields are the structs window's (StructCreator::typeList).
#pragma once

#include "variables/FormDialog.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class VariableStore;
class VornakStructDefinition;

class StructDefinitionCreator : public FormDialog {
    Q_OBJECT

public:
    // `definition` null: a new struct. The field types and the name are checked against the
    // structs of `store`, which also applies an edit. `typeNames` are offered as field types.
    StructDefinitionCreator(QWidget* parent, VornakStructDefinition* definition,
                            VariableStore* store, const QStringList& typeNames);
    ~StructDefinitionCreator() override;

    // The checked definition: a new one owned by the caller, or the edited one after the store
    // updated it. Throws the refusal as std::string.
    VornakStructDefinition* getDefiniton();

    // What the tests look at.
    QLineEdit* nameEdit() const { return mNameEdit; }
    // Why the struct name cannot be one (hidden while it can).
    QLabel* nameProblem() const { return mNameProblem; }
    QLineEdit* fieldNameEdit() const { return mFieldNameEdit; }
    // Why the current field name cannot be one (hidden while it can).
    QLabel* fieldNameProblem() const { return mFieldNameProblem; }
    QComboBox* typeBox() const { return mTypeBox; }
    QTableWidget* table() const { return mTable; }
    QPushButton* addButton() const { return mAddButton; }
    QPushButton* upButton() const { return mUpButton; }
    QPushButton* downButton() const { return mDownButton; }
    int currentRow() const { return mCurrentRow; }

private slots:
    void addType();
    void addRowToTable(uint row, QString type, QString name);
    void moveTypeUp();
    void moveTypeDown();
    void deleteRow(int row, int col);
    void saveClickedRow(int row);
    void setFieldTypeInRow(QString type);
    void setFieldNameInRow(QString name);
    void clearControlData();

private:
    // The constructor's steps: the controls (in focus order), their layout, the edits'
    // connections, and the fields of a definition to edit.
    void makeControls(const QStringList& typeNames);
    void layOut();
    void connectEdits();
    void showDefinition(VornakStructDefinition& definition);
    void swapRows(int first, int second);
    void showFieldNameProblem(const QString& name);

    QLineEdit* mNameEdit = nullptr;
    QLabel* mNameProblem = nullptr;
    QLineEdit* mFieldNameEdit = nullptr;
    QLabel* mFieldNameProblem = nullptr;
    QPushButton* mAddButton = nullptr;
    QPushButton* mUpButton = nullptr;
    QPushButton* mDownButton = nullptr;
    QPushButton* mOkButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    QTableWidget* mTable = nullptr;
    QComboBox* mTypeBox = nullptr;
    int mCurrentRow = 0;
    bool mProgrammaticChange = false;
    VornakStructDefinition* mEditedDefinition = nullptr;
    VariableStore* mStore = nullptr;
};

} // namespace Zavik::OpenCL::Tools
