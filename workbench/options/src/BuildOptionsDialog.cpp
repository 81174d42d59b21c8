/*
 * Shows a table of build options and hands back the texts of the chosen ones. The constructor
 * picks the compile or the link list, both flat lists of option and description in turn, and lays
 * each pair out as one row. Add and a double click both store the choice in m_options and then
 * accept; Cancel rejects and leaves m_options null. Texts come back just as the table shows them,
 * so "-D <name>" arrives with its placeholder for the developer to fill in.
 */
#include "options/BuildOptionsDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

namespace {

// Option, description, option, description ...
QStringList CompileOptions() {
    // Texts must stay in pairs: one left out would shift every later row and turn descriptions
    // into options. The options repeated in LinkOptions must keep their spelling here, since they
    // are looked up by it.
    return {
        "-D <name>",
        "Predefine name as a macro, with definition 1",
        "-D <name>=<definition>",
        "The contents of definition are tokenized and processed as if they appeared during "
        "translation phase three in a '#define' directive",
        "-I dir",
        "Add the directory dir to the list of directories to be searched for header files",
        "-cl-single-precision-constant",
        "Treat double precision floating-point constant as single precision constant",
        "-cl-denorms-are-zero",
        "This option controls how single precision and double precision denormalized numbers",
        "-cl-opt-disable",
        "This option disables all optimizations. The default is optimizations are enabled",
        "-cl-mad-enable",
        "Allow a * b + c to be replaced by a mad",
        "-cl-no-signed-zeros",
        "Allow optimizations for floating-point arithmetic that ignore the signedness of zero",
        "-cl-unsafe-math-optimizations",
        "Allow optimizations for floating-point arithmetic that (a) assume that arguments and "
        "results are valid, (b) may violate IEEE 754 standard and (c) may violate the OpenCL "
        "numerical compliance requirements",
        "-cl-finite-math-only",
        "Allow optimizations for floating-point arithmetic that assume that arguments and "
        "results are not NaNs or +/- infinity",
        "-cl-fast-relaxed-math",
        "Sets the optimization options -cl-finite-math-only and -cl-unsafe-math-optimizations",
        "-w",
        "Inhibit all warning messages",
        "-Werror",
        "Make all warnings into errors",
        "-cl-std=",
        "Determine the OpenCL C language version to use. A value for this option must be "
        "provided. Valid values are: CL1.1",
    };
}

// Builds the link list, taking the descriptions of shared options from the compile list so that
// the wording exists once. The lookup returns the text after the option: "-cl-denorms-are-zero"
// stands at index 8, its description at 9. An option absent from the compile list would give index
// -1 and so return the first entry, "-D <name>", as its description.
QStringList LinkOptions() {
    const QStringList compile = CompileOptions();
    const auto describe = [&compile](const QString& option) {
        return compile.at(compile.indexOf(option) + 1);
    };
    return {
        "-create-library",
        "Create a library of compiled binaries",
        "-enable-link-options",
        // The dash before "create-library" is an en dash.
        QString::fromUtf8("Allows the linker to modify the library behavior based on one or more "
                          "link options when this library is linked with a program executabl. "
                          "This option must be specified with the \u2013create-library option."),
        "-cl-denorms-are-zero",
        describe("-cl-denorms-are-zero"),
        "-cl-opt-disable",
        describe("-cl-opt-disable"),
        "-cl-no-signed-zeros",
        describe("-cl-no-signed-zeros"),
        "-cl-unsafe-math-optimizations",
        describe("-cl-unsafe-math-optimizations"),
        "-cl-finite-math-only",
        describe("-cl-finite-math-only"),
        "-cl-fast-relaxed-math",
        describe("-cl-fast-relaxed-math"),
    };
}

} // namespace

BuildOptionsDialog::BuildOptionsDialog(QWidget* parent, bool link)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    const QStringList options = link ? LinkOptions() : CompileOptions();
    // Two texts make a row: the 28 compile texts give 14 rows, the 16 link texts 8.
    const int rows = static_cast<int>(options.size() / 2);

    m_table = new QTableWidget(rows, 2, this);
    m_table->setHorizontalHeaderLabels(QString("Option:Description").split(":"));
    m_table->verticalHeader()->hide();
    // The cell texts are what the dialog returns, so they must not be editable; a double click is
    // also free to mean a choice.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Selecting by rows puts the option cell in the selection even when the description is
    // clicked; selectedOptions relies on that.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setColumnWidth(1, 100);
    m_table->setAccessibleName("Options");
    // Tab goes on to the buttons; the arrow keys move between the rows (Return adds them).
    m_table->setTabKeyNavigation(false);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &BuildOptionsDialog::setChosenOptions);

    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < 2; ++col) {
            // Row 3, column 1 reads index 7, the description of the fourth option.
            const QString& text = options.at(2 * row + col);
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(text);
            m_table->setItem(row, col, item);
        }
    }

    m_addButton = new QPushButton("Add >", this);
    connect(m_addButton, &QPushButton::clicked, this, &BuildOptionsDialog::addAllOptions);
    m_cancelButton = new QPushButton("Cancel", this);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Measures the cells, so it has to come after the loop that fills them.
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();

    auto* buttons = new QHBoxLayout;
    buttons->addSpacing(300);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    setWindowTitle("Select Options");
    resize(900, 450);
}

BuildOptionsDialog::~BuildOptionsDialog() = default;

QString BuildOptionsDialog::selectedOptions() const {
    // Starts empty but not null, so pressing Add with nothing selected still differs from a
    // cancelled dialog, whose m_options is null.
    QString chosen = "";
    for (const QTableWidgetItem* item : m_table->selectedItems()) {
        // A selected row reports both its cells; only the option cell counts. Selecting "-w" and
        // then "-Werror" can give "-w -Werror ".
        if (item->column() == 0) {
            chosen += item->text() + " ";
        }
    }
    return chosen;
}

void BuildOptionsDialog::addAllOptions() {
    // Stored before accept, which ends the modal loop and lets the caller read the result.
    m_options = selectedOptions();
    accept();
}

void BuildOptionsDialog::setChosenOptions(int row, int /*col*/) {
    // A selection takes precedence, so a double click adds all selected rows. It can be empty when
    // a click with Ctrl held has just deselected the row; the row clicked is then used.
    m_options =
        m_table->selectedItems().isEmpty() ? m_table->item(row, 0)->text() : selectedOptions();
    accept();
}

} // namespace Zavik::OpenCL::Tools
