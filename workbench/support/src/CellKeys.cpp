/*
 * An event filter on the view passes the current cell to the caller's `act` on a plain activating
 * key press, and the answer decides whether the view still gets the key.
 */
#include "support/CellKeys.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>

#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// Lives as the view's child: it goes with the view.
class CellKeyFilter : public QObject {
public:
    CellKeyFilter(QAbstractItemView* view, std::function<bool(const QModelIndex&)> act)
        : QObject(view), mView(view), mAct(std::move(act)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mView || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier and would fail the NoModifier test below
        // if it stayed in; Ctrl+Return still fails it.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool activates = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                               key->key() == Qt::Key_Space || key->key() == Qt::Key_F2;
        const QModelIndex cell = mView->currentIndex();
        // `act` comes last, so it never runs without a current cell; its false leaves the key to
        // the view.
        return activates && modifiers == Qt::NoModifier && cell.isValid() && mAct(cell);
    }

private:
    QAbstractItemView* mView;
    std::function<bool(const QModelIndex&)> mAct;
};

} // namespace

void ActOnCellKeys(QAbstractItemView* view, std::function<bool(const QModelIndex& cell)> act) {
    view->setTabKeyNavigation(false);
    // Qt asks the filter installed last first, so a second call's `act` precedes the earlier one.
    view->installEventFilter(new CellKeyFilter(view, std::move(act)));
}

} // namespace Zavik::OpenCL::Tools
