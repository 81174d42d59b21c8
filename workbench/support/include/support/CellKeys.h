// CellKeys.h - the cells of a table or tree that act on a left click act on the keyboard too.
#pragma once

#include <QModelIndex>

#include <functional>

class QAbstractItemView;

namespace Zavik::OpenCL::Tools {

// Return, Enter, Space or F2 on the current cell of `view` runs `act` with it, as a left click
// on the cell does; `act` returns whether the cell has such an action (the key then goes no
// further: Space does not select, Return does not reach the dialog's default button). Tab and
// Shift+Tab leave the view instead of moving between its cells, so that a keyboard user gets
// past it.
void ActOnCellKeys(QAbstractItemView* view, std::function<bool(const QModelIndex& cell)> act);

} // namespace Zavik::OpenCL::Tools
