// KernelArgumentTable.h - the "Kernel Arguments" table of a panel: one row per argument of the
// chosen kernel with its cell editor, and every way a value is bound to an argument or removed,
// kept in the panel's kernel cache.
//
// Both panels use it. What differs between them is configured by Settings; what a panel does
// beyond the binding itself (telling its server, filling its size fields) it does on the signals.
#pragma once

#include "engine/EVornakVariableType.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QWidget;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class CachedVariable;
class KernelAnalyzerCache;
class LocalBufferLineEdit;
class UniformLineEdit;
class VariableStore;

class KernelArgumentTable : public QObject {
    Q_OBJECT

public:
    struct Settings {
        // An icon by kind in the "Arg #" cell and the items' default flags; without, every cell
        // is only selectable and enabled (none is editable).
        bool kindIcons = true;
        // A bound by-value value whose struct definition changed since is dropped, not shown.
        bool dropChangedStructValues = true;
        // A new __local buffer keeps its all-zeroes flag; without, it is cleared.
        bool localBufferAllZeroes = true;
        // The variables dialog's "Assign" button starts disabled until a variable is selected.
        bool disableAssignButton = true;
        // The variables dialog opened from the keyboard is placed with its top-right corner at
        // the cell's, as a click places it at the pointer; without, it stays where it is.
        bool dialogAtCell = true;
    };

    // The six column titles joined by ":".
    static const QString kHeaders;
    static const QString kClickToAssign; // "Click Here To Assign"

    // `table` is the panel's table (its view settings are the panel's); `kernelName` gives the
    // name every cache call uses (the panel's kernel box).
    KernelArgumentTable(QTableWidget* table, const Settings& settings,
                        std::function<std::string()> kernelName, QObject* parent);

    void setKernelCache(KernelAnalyzerCache* cache) { mCache = cache; }
    void setVariableLists(VariableStore* variables);

    // Appends one row per argument (the caller empties the table first): the cache's records of
    // the kernel the table shows.
    void addArgsToTable(const std::vector<ArgumentBinding>& arguments);
    // The cache's record of the row's argument; null without a cache, kernel or such row.
    const ArgumentBinding* binding(int row) const;

    // The first variable of that name in the category's list; throws "Buffer '" + name +
    // "' not found" (and the image and sampler forms) or the unknown-category text.
    CachedVariable* GetVariable(const QString& category, const QString& name) const;

    // Runs the variables dialog for a buffer, image or sampler row and binds the chosen
    // variable. `topRight`, when given, is where the dialog's top-right corner goes. Returns the
    // category, empty for a by-value row (no dialog).
    QString assignVarToRow(int row, const QPoint* topRight);
    // assignVarToRow for a row chosen with the keyboard (Return, Space or F2 on its cell, or a
    // menu command on the current row), as a left click on its cell does; false, and nothing
    // done, for a row whose value is typed into its cell.
    bool assignFromKeyboard(int row);
    // Whether the row's value is chosen in the variables dialog (a memory object), not typed into
    // a cell editor.
    bool assignsByDialog(int row) const;
    // Removes the binding of a row that holds an assignment item (memory objects); false for
    // rows with a cell editor.
    bool unassignRow(int row);
    // The temporary local buffer of the row's size editor, null when there is none.
    LocalBufferLineEdit* localEditor(int row) const;
    UniformLineEdit* uniformEditor(int row) const;
    // Makes in the cache the value of every by-value row whose editor's text the cache holds no
    // value of that can still be sent (typed, and the cell never left; or a struct value whose
    // definition changed since), so that a run sends what the cells show. A text that makes no
    // value is thrown as the parse words it, and the earlier value stays.
    void commitPendingValues();

public slots:
    void autoCompleteUniform(UniformLineEdit* line);
    void LocalBufferSizeChanged(LocalBufferLineEdit* line);

signals:
    // A memory object was chosen for, or found bound to, an argument (the debugger fills its
    // size fields from it).
    void memoryObjectBound(EVornakVariableType type, const QString& name);
    // A binding changed in the cache.
    void bindingChanged();

private:
    // The name of the variable the cache binds to the row's argument, or "Click Here To Assign".
    QString boundText(int row) const;
    // Puts `editor` into the row's value cell, which a screen reader reads as the editor's text.
    void setCellEditor(int row, QLineEdit* editor, const QString& argumentName);
    // A refusal of a user action: a critical box titled `title`.
    void showError(const QString& title, const std::string& text) const;

    QTableWidget* mTable;
    // The last control of the table's Tab order (the table, or its last cell editor so far).
    QWidget* mLastEditor = nullptr;
    Settings mSettings;
    std::function<std::string()> mKernelName;
    KernelAnalyzerCache* mCache = nullptr;
    VariableStore* mVariables = nullptr;
};

} // namespace Zavik::OpenCL::Tools
