// PanelLayout.h - what lets the analysis and debugger panels share a small screen with the
// editor: pages that scroll when the panel is shorter than their fields, and tables that keep
// room for a few rows however little room the panel has.
#pragma once

#include <algorithm>

#include <QFrame>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>

namespace Zavik::OpenCL::Tools {

// A scroll area that scrolls up and down only: as wide as its content needs (the panel keeps
// the width it always took), and as tall as its content up to kMostHeight, so that a page of
// fields shows whole where the window has the room and scrolls on a short screen.
class VerticalScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    static constexpr int kMostHeight = 310;

    QSize minimumSizeHint() const override {
        const QSize content = widget() != nullptr ? widget()->minimumSizeHint() : QSize();
        return {content.width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
                std::min(content.height() + 2 * frameWidth(), kMostHeight)};
    }
};

// `content` in a frameless scroll area that gives it all the room there is and never less than
// its minimum: on a short screen the page scrolls instead of squeezing its tables to nothing.
inline QScrollArea* scrollingPage(QWidget* content, QWidget* parent) {
    auto* area = new VerticalScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from field to field of the page, which scrolls to the one it reaches; the page
    // itself is no stop on the way.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(content);
    return area;
}

// The table keeps room for its header and `rows` rows, also with a horizontal scroll bar below
// them when its columns are wider than the panel.
inline void keepRows(QTableWidget* table, int rows) {
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            rows * table->verticalHeader()->defaultSectionSize() +
                            table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                            2 * table->frameWidth());
}

// A splitter whose parts the user can make small but not close.
inline void keepParts(QSplitter* splitter) {
    splitter->setChildrenCollapsible(false);
}

} // namespace Zavik::OpenCL::Tools
