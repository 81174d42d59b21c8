// DebugVariableContentDialog.h - the debugger panel's view of a bound buffer's values: one row
// per element and one column per component, with OK and Cancel.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class CachedVariable;

class DebugVariableContentDialog : public QDialog {
    Q_OBJECT

public:
    explicit DebugVariableContentDialog(QWidget* parent);

    // Fills the table from the buffer (a struct buffer too) and runs the dialog modally. Throws
    // the buffer's text when its values were never loaded.
    void displayVariableContent(CachedVariable& variable);

    QTableWidget* valuesTable() const { return mTable; }

private:
    QTableWidget* mTable;
    QDialogButtonBox* mButtons;
};

} // namespace Zavik::OpenCL::Tools
