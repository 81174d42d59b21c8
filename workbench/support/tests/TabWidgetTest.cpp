// A tab widget's tabs as a screen reader reads and presses them: a tab that cannot be opened is
// reported disabled and cannot be pressed; the current one is selected, and focused only while
// the tab bar has the keyboard.
#include "support/TabWidget.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace Zavik::OpenCL::Tools {
namespace {

TEST(TabWidgetTest, TabsAreReadWithTheirStateAndPressedOnlyWhenTheyCanBeOpened) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* tabs = new TabWidget(&window);
    tabs->addTab(new QWidget, "&Device Options");
    tabs->addTab(new QWidget, "Build Options");
    tabs->addTab(new QWidget, "Advanced Options");
    tabs->setTabEnabled(2, false);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(tabs);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();

    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs->tabBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::PageTabList);
    ASSERT_EQ(bar->childCount(), 3);
    const struct {
        const char* name;
        bool disabled, selected;
    } expected[] = {{"Device Options", false, true},
                    {"Build Options", false, false},
                    {"Advanced Options", true, false}};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* tab = bar->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), expected[i].name);
        EXPECT_EQ(tab->state().disabled, expected[i].disabled) << i;
        EXPECT_EQ(tab->state().selected, expected[i].selected) << i;
        EXPECT_FALSE(tab->state().focused) << i; // the field has the keyboard
        EXPECT_EQ(bar->indexOfChild(tab), i);
        EXPECT_EQ(tab->parent(), bar);
    }
    tabs->tabBar()->setFocus();
    EXPECT_TRUE(bar->child(0)->state().focused);

    // Pressed as a screen reader presses: an enabled tab opens, a disabled one does not.
    const auto press = [](QAccessibleInterface* tab) {
        auto* actions = tab->actionInterface();
        EXPECT_NE(actions, nullptr);
        if (actions != nullptr) {
            actions->doAction(QAccessibleActionInterface::pressAction());
        }
    };
    press(bar->child(2));
    EXPECT_EQ(tabs->currentIndex(), 0);
    press(bar->child(1));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(bar->child(1)->state().selected);
    EXPECT_EQ(bar->text(QAccessible::Name), "Build Options");
}

} // namespace
} // namespace Zavik::OpenCL::Tools
