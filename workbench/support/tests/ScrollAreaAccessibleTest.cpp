// Scroll areas as a screen reader reads them: the same children as the toolkit names while a
// scroll bar is shown and after it went, and none past them when the reader asks by the count it
// took before the bar went (the toolkit's own reading went past its list there and ended the
// program).
#include "support/ScrollAreaAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

using Zavik::OpenCL::Tools::InstallScrollAreaAccessible;

namespace {

// An area of 120 x 120 whose contents are `height` high: a vertical bar while they do not fit.
std::unique_ptr<QScrollArea> ShownArea(int height) {
    auto area = std::make_unique<QScrollArea>();
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* contents = new QLabel(QStringLiteral("results"));
    contents->setFixedSize(80, height);
    area->setWidget(contents);
    area->resize(120, 120);
    area->show();
    QApplication::processEvents();
    return area;
}

void Shrink(QScrollArea& area) {
    area.widget()->setFixedSize(80, 40);
    QApplication::processEvents();
}

} // namespace

TEST(ScrollAreaAccessible, NamesTheToolkitsChildrenAndNoneAfterAScrollBarWent) {
    // The toolkit's reading, before ours is installed: its interface stays with its area.
    auto theirs = ShownArea(400);
    ASSERT_TRUE(theirs->verticalScrollBar()->isVisible());
    QAccessibleInterface* before = QAccessible::queryAccessibleInterface(theirs.get());
    ASSERT_NE(before, nullptr);
    const int theirCountWithBar = before->childCount();
    const QAccessible::Role theirRole = before->role();
    Shrink(*theirs);
    const int theirCountWithoutBar = before->childCount();

    InstallScrollAreaAccessible();
    auto ours = ShownArea(400);
    ASSERT_TRUE(ours->verticalScrollBar()->isVisible());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(ours.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), theirRole);
    ASSERT_EQ(read->childCount(), theirCountWithBar);
    ASSERT_EQ(theirCountWithBar, 2);
    EXPECT_EQ(read->child(0)->object(), ours->viewport());
    EXPECT_EQ(read->child(1)->object(), ours->verticalScrollBar()->parentWidget());
    EXPECT_EQ(read->indexOfChild(read->child(1)), 1);
    EXPECT_EQ(read->child(0)->parent(), read);

    // The bar goes: a reader that counted two children asks for the second.
    Shrink(*ours);
    ASSERT_FALSE(ours->verticalScrollBar()->isVisible());
    EXPECT_EQ(read->childCount(), theirCountWithoutBar);
    EXPECT_EQ(read->childCount(), 1);
    EXPECT_EQ(read->child(0)->object(), ours->viewport());
    EXPECT_EQ(read->child(1), nullptr);
    EXPECT_EQ(read->child(-1), nullptr);
}
