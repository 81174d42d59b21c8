/*
 * Shows a buffer's elements in a modal table, one row per element and one column per component.
 * displayVariableContent() copies the texts into the table and then runs the dialog itself, so it
 * returns once the user has closed it; neither button writes to the buffer.
 */
#include "debugpanel/DebugVariableContentDialog.h"

#include "engine/VornakBufferVariable.h"
#include "variables/CachedVariable.h"

#include <QDialogButtonBox>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

DebugVariableContentDialog::DebugVariableContentDialog(QWidget* parent)
    : QDialog(parent), mTable(new QTableWidget(this)),
      mButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal,
                                    this)) {
    mTable->setAccessibleName(QStringLiteral("Values"));
    // Tab goes on to the buttons; the arrow keys move between the cells.
    mTable->setTabKeyNavigation(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTable);
    layout->addWidget(mButtons);
    connect(mButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DebugVariableContentDialog::displayVariableContent(CachedVariable& variable) {
    auto* buffer = dynamic_cast<VornakBufferVariable*>(variable.getVariable());
    // Another kind of variable, or none, returns before exec(), so no window appears.
    if (buffer == nullptr) {
        return;
    }
    setWindowTitle(QStringLiteral("Buffer Content: ") + QString::fromStdString(buffer->Name()));
    const unsigned width = buffer->ElemSize();
    const unsigned count = buffer->BufferSize();
    QStringList headers;
    // Width 3 gives X, Y, Z; width 8 gives S0 to S7. The index is hexadecimal, so column 10 is SA,
    // and a width above 16 is cut at SF.
    if (width <= 4) {
        const char* const names[4] = {"X", "Y", "Z", "W"};
        for (unsigned j = 0; j < width; ++j) {
            headers << QString::fromLatin1(names[j]);
        }
    } else {
        for (unsigned j = 0; j < width && j < 16; ++j) {
            headers << QStringLiteral("S") + QString::number(j, 16).toUpper();
        }
    }
    mTable->setColumnCount(static_cast<int>(headers.size()));
    mTable->setHorizontalHeaderLabels(headers);
    mTable->setRowCount(static_cast<int>(count));
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned j = 0; j < static_cast<unsigned>(headers.size()); ++j) {
            // The table takes ownership of the item. Row and column counts must be set before, as
            // an item outside them is not inserted.
            mTable->setItem(static_cast<int>(i), static_cast<int>(j),
                            new QTableWidgetItem(QString::fromStdString(buffer->asString(i, j))));
        }
    }
    exec();
}

} // namespace Zavik::OpenCL::Tools
