// TableRows.h - emptying a table of the analysis and debugger panels.
#pragma once

#include <QTableWidget>

namespace Zavik::OpenCL::Tools {

// Removes every row from the top, one by one, keeping the columns and their headers.
inline void removeAllRows(QTableWidget* table) {
    const int rows = table->rowCount();
    for (int i = 0; i < rows; ++i) {
        table->removeRow(0);
    }
}

} // namespace Zavik::OpenCL::Tools
