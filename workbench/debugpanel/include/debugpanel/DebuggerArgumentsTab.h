// DebuggerArgumentsTab.h - the debugger panel's "Assign Parameters" tab: the kernel argument
// table with its binding of variables, by-value values and local sizes, the work sizes with the
// defaults a bound input buffer or image suggests, and the argument table's menu.
#pragma once

#include "engine/EVornakVariableType.h"

#include <QPoint>
#include <QString>

#include <string>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QSplitter;
class QTableWidget;
class QWidget;

namespace Zavik::OpenCL::Tools {

class KernelArgumentTable;
class VariableStore;

class DebuggerArgumentsTab {
public:
    // Builds the argument box and the size box into `splitter`, the widgets owned by `panel`;
    // the binding's kernel is the current one of `kernels`.
    DebuggerArgumentsTab(QWidget* panel, QSplitter* splitter, QComboBox* kernels);

    QTableWidget* table() const { return mTable; }
    // The binding of values to the table's rows, shared with the analysis panel.
    KernelArgumentTable* argumentTable() const { return mArgumentTable; }
    // Global X, Y, Z, then local X, Y, Z.
    QLineEdit* rangeField(int index) const { return mRangeFields[index]; }

    // The main window's variables, used in place.
    void setVariableLists(VariableStore* variables);

    void resetRangeValues();
    // The sizes an input buffer or image `name` suggests; other variables change nothing.
    void setDefaultRangeValues(EVornakVariableType type, const std::string& name);

    // The menu for the table's current row at `pos` of `table`'s viewport: "Show Content"
    // (with `withShowContent`; enabled for pointer arguments) and "Un-assign Variable".
    void runMenu(QTableWidget* table, QPoint pos, bool withShowContent);
    // The values of the main window's buffer `name`, when there is one.
    void displayVarContent(const QString& name);

private:
    QGroupBox* createArgumentsBox(QComboBox* kernels);
    QGroupBox* createSizesBox();

    QWidget* mPanel;
    VariableStore* mVariables = nullptr;
    QTableWidget* mTable = nullptr;
    KernelArgumentTable* mArgumentTable = nullptr;
    QLineEdit* mRangeFields[6] = {};
};

} // namespace Zavik::OpenCL::Tools
