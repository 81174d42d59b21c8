// TabWidget.h - a tab widget whose tabs a screen reader reads with their state: a tab that cannot
// be opened is reported disabled (the toolkit's own tabs report every tab enabled), the current
// one selected, and focused only while the tab bar has the keyboard focus.
#pragma once

#include <QTabBar>
#include <QTabWidget>

namespace Zavik::OpenCL::Tools {

class StatefulTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit StatefulTabBar(QWidget* parent);
};

class TabWidget : public QTabWidget {
public:
    explicit TabWidget(QWidget* parent);
};

} // namespace Zavik::OpenCL::Tools
