#include "support/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace Zavik::OpenCL::Tools {

namespace {

class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return static_cast<int>(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList children = shownChildren();
        return index >= 0 && index < children.size()
                   ? QAccessible::queryAccessibleInterface(children.at(index))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->object() == nullptr) {
            return -1;
        }
        return static_cast<int>(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!area()->isVisible()) {
            return nullptr;
        }
        for (QWidget* child : shownChildren()) {
            if (QRect(child->mapToGlobal(QPoint(0, 0)), child->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(child);
            }
        }
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

    // The viewport, the holders of the scroll bars shown, and the corner widget when shown: the
    // children the toolkit names, in its order.
    QWidgetList shownChildren() const {
        QWidgetList children;
        if (QWidget* viewport = area()->viewport()) {
            children.append(viewport);
        }
        for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
            if (bar != nullptr && bar->isVisible()) {
                children.append(bar->parentWidget());
            }
        }
        if (QWidget* corner = area()->cornerWidget(); corner != nullptr && corner->isVisible()) {
            children.append(corner);
        }
        return children;
    }
};

// Only where the toolkit would read a plain scroll area: the classes it reads otherwise (text
// edits, item views) are asked for under their own names first and keep the toolkit's reading.
QAccessibleInterface* ScrollAreaFactory(const QString& className, QObject* object) {
    if ((className == QLatin1String("QScrollArea") ||
         className == QLatin1String("QAbstractScrollArea")) &&
        object != nullptr && object->isWidgetType()) {
        return new ScrollAreaAccessible(static_cast<QAbstractScrollArea*>(object));
    }
    return nullptr;
}

} // namespace

void InstallScrollAreaAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(ScrollAreaFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Zavik::OpenCL::Tools
