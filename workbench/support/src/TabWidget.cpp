/*
 * Gives a tab widget a bar whose tabs a screen reader can read and press one by one. The first
 * StatefulTabBar installs a factory with Qt's accessibility; when Qt asks it about such a bar, it
 * makes a TabBarAccessible, which in turn makes a TabAccessible for a tab when that child is first
 * asked for. Each tab interface holds only the bar and a position, and reads the live bar on every
 * call, so nothing has to be updated when a text or state changes.
 */
#include "support/TabWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// Drops the '&' that marks a shortcut letter: "&File" becomes "File" and "a && b" becomes "a & b".
// Stepping over the character after the removed one is what keeps the second '&' of a pair. A lone
// '&' at the very end stays.
QString WithoutMnemonic(QString text) {
    for (int at = text.indexOf('&'); at >= 0 && at + 1 < text.size(); at = text.indexOf('&', at)) {
        text.remove(at, 1);
        ++at; // "&&" stands for one '&'
    }
    return text;
}

// One tab of the bar, as the screen reader reads and presses it.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar* bar, int index) : mBar(bar), mIndex(index) {}

    // The pointer turns null when the bar is destroyed, and the index falls out of range when tabs
    // are removed; a screen reader may still hold this interface in both cases, so the readers
    // below check here first.
    bool isValid() const override { return mBar != nullptr && mIndex < mBar->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() != nullptr ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(mBar.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        if (kind == QAccessible::Name) {
            const QString name = mBar->accessibleTabName(mIndex);
            return name.isEmpty() ? WithoutMnemonic(mBar->tabText(mIndex)) : name;
        }
        return kind == QAccessible::Description ? mBar->tabToolTip(mIndex) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = mIndex == mBar->currentIndex();
        state.disabled = !mBar->isEnabled() || !mBar->isTabEnabled(mIndex);
        state.invisible = !mBar->isVisible() || !mBar->isTabVisible(mIndex);
        state.focusable = !state.disabled;
        state.selectable = !state.disabled;
        state.selected = current;
        state.focused = current && mBar->hasFocus();
        return state;
    }

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const QRect tab = mBar->tabRect(mIndex);
        return QRect(mBar->mapToGlobal(tab.topLeft()), tab.size());
    }

    // The action interface is the second base, so its address differs from that of the object
    // itself; the cast makes that adjustment before the type is lost in void*.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && isValid() && mBar->isTabEnabled(mIndex)) {
            mBar->setCurrentIndex(mIndex);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> mBar;
    int mIndex;
};

// The bar: its tabs are its children.
class TabBarAccessible : public QAccessibleWidget {
public:
    explicit TabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarAccessible() override {
        // The bar's interface owns those of its tabs: they have no QObject whose end would release
        // them, so they are removed from Qt's registry here.
        for (QAccessible::Id id : mTabs) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    int childCount() const override { return bar()->count(); }
    // Creates the tab's interface on first use and returns the same one afterwards, so a client
    // sees a stable object for a position. An id of 0 marks a position not asked for yet. The list
    // never shrinks, hence the check against the bar's present count rather than the list's size.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= bar()->count()) {
            return nullptr;
        }
        if (static_cast<size_t>(index) >= mTabs.size()) {
            mTabs.resize(static_cast<size_t>(index) + 1, 0);
        }
        // Taken only after the resize, which may move the elements and leave an earlier reference
        // dangling.
        QAccessible::Id& id = mTabs[static_cast<size_t>(index)];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new TabAccessible(bar(), index));
        }
        return QAccessible::accessibleInterface(id);
    }
    // Searches only the interfaces already handed out by child(), without creating others; an
    // unknown one gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t index = 0; index < mTabs.size(); ++index) {
            if (mTabs[index] != 0 && QAccessible::accessibleInterface(mTabs[index]) == child) {
                return static_cast<int>(index);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }
    // The bar's name is the text of its current tab; with no current tab it falls back to the
    // widget's own reading.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && bar()->currentIndex() >= 0) {
            return WithoutMnemonic(bar()->tabText(bar()->currentIndex()));
        }
        return QAccessibleWidget::text(kind);
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }
    mutable std::vector<QAccessible::Id> mTabs;
};

// Null tells Qt that this factory does not handle the object, so the other readings stay in force.
QAccessibleInterface* TabBarFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(StatefulTabBar::staticMetaObject.className()) &&
        object != nullptr && object->isWidgetType()) {
        return new TabBarAccessible(static_cast<QTabBar*>(object));
    }
    return nullptr;
}

} // namespace

StatefulTabBar::StatefulTabBar(QWidget* parent) : QTabBar(parent) {
    // A static local runs its initializer once, so further bars do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(TabBarFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent) {
    // Qt wants the bar replaced before the first tab is added, which the constructor ensures.
    setTabBar(new StatefulTabBar(this));
}

} // namespace Zavik::OpenCL::Tools
