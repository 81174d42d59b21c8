/*
 * Lets the user gather IR files in a table and set the link options that go with them, then hands
 * both to the caller. Chosen paths live only in the table until Done, when createList copies them
 * to m_files and accepts; Cancel leaves m_files untouched. The options are edited in a nested
 * OptionsDialog and kept in m_options, which also decides the window title. After an accepted exec
 * the caller reads the results through getLinkFiles and the getLinkOptions that takes a record.
 */
#include "options/LinkFilesDialog.h"

#include "common/KitError.h"
#include "options/OptionsDialog.h"
#include "support/CellKeys.h"
#include "support/UserText.h"
#include "support/VornakErrorBox.h"
#include "support/WindowPlace.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace Zavik::OpenCL::Tools {

// `options` is copied, so the caller's record stays as it was until getLinkOptions(VNOptions&)
// writes one back. `settings` may be null; when given, it must outlive the dialog, which uses it
// each time the options are opened.
LinkFilesDialog::LinkFilesDialog(QWidget* parent, const VNOptions& options,
                                 WorkbenchSettings* settings)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_options(options), m_settings(settings) {
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels(QString("Files: ").split(":"));
    m_table->verticalHeader()->hide();
    // createList reads the paths back from the cells, so the cells must stay as selectFiles wrote
    // them.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setColumnWidth(0, 100);
    m_table->resizeColumnsToContents();
    m_table->setAccessibleName("Files");
    connect(m_table, &QTableWidget::cellClicked, this, &LinkFilesDialog::deleteRow);
    // A row's "X" removes it from the keyboard as a click does.
    ActOnCellKeys(m_table, [this](const QModelIndex& cell) {
        if (cell.column() != 1) {
            return false;
        }
        deleteRow(cell.row(), cell.column());
        return true;
    });

    m_doneButton = new QPushButton("Done", this);
    m_doneButton->setDefault(true);
    connect(m_doneButton, &QPushButton::clicked, this, &LinkFilesDialog::createList);
    m_cancelButton = new QPushButton("Cancel", this);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    m_chooseButton = new QPushButton("Choose Files", this);
    connect(m_chooseButton, &QPushButton::clicked, this, &LinkFilesDialog::selectFiles);
    m_optionsButton = new QPushButton("Link Options", this);
    // Two members are called getLinkOptions; the empty qOverload picks the slot without arguments.
    connect(m_optionsButton, &QPushButton::clicked, this,
            qOverload<>(&LinkFilesDialog::getLinkOptions));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_doneButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_chooseButton);
    buttons->addWidget(m_optionsButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    updateWindowTitle();
    resize(sizeHint());
}

LinkFilesDialog::~LinkFilesDialog() = default;

void LinkFilesDialog::getLinkFiles(QString& files) const {
    files = m_files.join(",");
}

void LinkFilesDialog::getLinkOptions(VNOptions& options) const {
    options = m_options;
}

void LinkFilesDialog::updateWindowTitle() {
    QString title = "Select IR Files ";
    if (m_options.remoteDevice) {
        title += "(Remote[" + UserText(m_options.deviceSerial) + "] - ";
    } else {
        title += "(Local - ";
    }
    switch (m_options.device) {
    case DEVICE_CPU:
        title += "Zavik CPU - 64 bit)";
        break;
    case DEVICE_GRAPHICS:
        title += "Zavik(R) Graphics - 64 bit)";
        break;
    case DEVICE_COPROCESSOR:
        title += "Zavik(R) Quorix Tal(TM) Coprocessor - 64 bit)";
        break;
    default:
        break;
    }
    // The device names above carry the local wording, which is swapped here: a remote CPU build on
    // emulator-5554 is titled "Select IR Files (Remote[emulator-5554] - Zavik CPU - Android(32
    // bit))".
    if (m_options.remoteDevice) {
        title.replace(" - 64 bit", " - Android(32 bit)");
    }
    setWindowTitle(title);
}

void LinkFilesDialog::selectFiles() {
    const QStringList chosen = QFileDialog::getOpenFileNames(this, "Select IR File", QString(),
                                                             "IR files (*.ir);;All files (*)");
    ReturnFocusTo(m_chooseButton);
    if (chosen.isEmpty()) {
        return;
    }
    for (const QString& path : chosen) {
        // The row count before the insertion is the index of the new last row, so files keep the
        // order they were chosen in; a path chosen twice gets two rows.
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* pathItem = new QTableWidgetItem(path);
        pathItem->setToolTip(path);
        m_table->setItem(row, 0, pathItem);
        auto* remove = new QTableWidgetItem(QIcon(":images/cancel.png"), QString());
        remove->setData(Qt::AccessibleTextRole, QStringLiteral("Remove file"));
        remove->setToolTip(QStringLiteral("Remove file"));
        m_table->setItem(row, 1, remove);
    }
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();
    resizeToContents();
}

void LinkFilesDialog::deleteRow(int row, int col) {
    if (col == 1) {
        m_table->removeRow(row);
    }
}

void LinkFilesDialog::createList() {
    for (int row = 0; row < m_table->rowCount(); ++row) {
        m_files << m_table->item(row, 0)->text();
    }
    accept();
}

void LinkFilesDialog::getLinkOptions() {
    try {
        const auto options = m_settings != nullptr
                                 ? std::make_unique<OptionsDialog>(this, *m_settings)
                                 : std::make_unique<OptionsDialog>(this);
        // Throws KitError when m_options holds ARCH_DEFAULT and the processor has none of the
        // known instruction sets; exec is then skipped and m_options keeps its values.
        options->setDialogData(m_options);
        options->setDialogTitle("Linkage Options");
        options->setDialogForLink();
        if (options->exec() == QDialog::Accepted) {
            options->getDialogData(m_options);
        }
    } catch (const KitError& error) {
        // Qt cannot carry an exception through its signal delivery.
        ShowVornakError(error.text());
    }
    // The title names the device, which may have changed, and the width is computed from the
    // title, so the title comes first.
    updateWindowTitle();
    resizeToContents();
}

void LinkFilesDialog::resizeToContents() {
    // The wider of two estimates wins: the columns plus 40 pixels, or 8 pixels a title character.
    // Columns of 100 and 30 give 170, the 44 characters of "Select IR Files (Local - Zavik CPU -
    // 64 bit)" give 352, so the dialog becomes 352 wide.
    const int columns = m_table->columnWidth(0) + m_table->columnWidth(1) + 40;
    const int titleWidth = 8 * static_cast<int>(windowTitle().size());
    resize(titleWidth > columns ? titleWidth : columns, 300);
    // Long paths make wide columns: the dialog keeps to the screen, and the table scrolls (each
    // path is whole in its tip).
    KeepWindowOnScreen(*this);
}

} // namespace Zavik::OpenCL::Tools
