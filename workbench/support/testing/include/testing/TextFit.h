// TextFit.h - whether the user can read what a widget shows: the texts of a table and of a
// combo box against the widths they were given, and pictures of widgets kept for a person to
// look at.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QTableWidget;
class QWidget;

namespace workbenchtest {

// The widest a column needs to be: the screen's available width, since nothing wider is seen.
int ScreenWidth();

// The cells and column headers of `table` whose text is cut, one line each ("row 2, column 3
// '0.10000000149011612': needs 131 px, has 40 px"). A text fits when its column is at least as
// wide as the text needs, or as wide as the screen for a text wider than the screen; a cell's
// lines fit when its row is as high as they need. Empty when everything can be read.
QStringList CutTexts(const QTableWidget& table);

// The items of `box` that do not fit in its width as laid out, one line each; empty when all do.
QStringList CutItems(const QComboBox& box);

// Saves a picture of `widget` as `fileName` in the test's artefacts directory (KIT_ARTEFACTS),
// when the test has one; returns the path written, empty when none was.
QString KeepPicture(QWidget& widget, const QString& fileName);

} // namespace workbenchtest
