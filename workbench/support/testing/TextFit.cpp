/*
 * Checks in widget tests that texts have the room they need, and keeps pictures of widgets.
 * CutTexts and CutItems compare the size a text asks for with the size it has and return one
 * readable line for each that falls short, so an empty list means that all fit. KeepPicture stands
 * apart and writes only when the environment names a folder.
 */
#include "testing/TextFit.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>

#include <algorithm>

namespace workbenchtest {

int ScreenWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen a fixed width stands in, so the comparisons still have a limit.
    return screen != nullptr ? screen->availableGeometry().width() : 1024;
}

QStringList CutTexts(const QTableWidget& table) {
    QStringList cut;
    const int screen = ScreenWidth();
    const QHeaderView* header = table.horizontalHeader();
    // One option serves all cells: it carries the table's font and wrapping, on which the
    // delegate's size hint depends.
    QStyleOptionViewItem option;
    option.initFrom(table.viewport());
    option.font = table.font();
    option.features =
        table.wordWrap() ? QStyleOptionViewItem::WrapText : QStyleOptionViewItem::None;
    for (int column = 0; column < table.columnCount(); ++column) {
        const int has = table.columnWidth(column);
        if (!header->isHidden()) {
            const int needs = header->sectionSizeHint(column);
            // No column is asked to be wider than the screen: with a need of 2400 px on a screen
            // of 1920 px, a column of 1920 px passes.
            if (has < std::min(needs, screen)) {
                const QTableWidgetItem* title = table.horizontalHeaderItem(column);
                cut << QStringLiteral("header %1 '%2': needs %3 px, has %4 px")
                           .arg(column)
                           .arg(title != nullptr ? title->text() : QString())
                           .arg(needs)
                           .arg(has);
            }
        }
        for (int row = 0; row < table.rowCount(); ++row) {
            const QTableWidgetItem* item = table.item(row, column);
            if (item == nullptr || item->text().isEmpty()) {
                continue;
            }
            const QModelIndex index = table.model()->index(row, column);
            const QSize needs = table.itemDelegateForIndex(index)->sizeHint(option, index);
            const int height = table.rowHeight(row);
            // Only the width is capped by the screen; a row must have the full height its delegate
            // asks for, which is how wrapped lines that do not fit are noticed.
            if (has < std::min(needs.width(), screen) || height < needs.height()) {
                cut << QStringLiteral("row %1, column %2 '%3': needs %4x%5 px, has %6x%7 px")
                           .arg(row)
                           .arg(column)
                           .arg(item->text())
                           .arg(needs.width())
                           .arg(needs.height())
                           .arg(has)
                           .arg(height);
            }
        }
    }
    return cut;
}

QStringList CutItems(const QComboBox& box) {
    // The room the box's frame and arrow leave for the text, as the style draws it.
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.rect = box.rect();
    const QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &box);
    QStringList cut;
    for (int i = 0; i < box.count(); ++i) {
        int needs = box.fontMetrics().horizontalAdvance(box.itemText(i));
        // An icon shares the field with the text: 60 px of text with a 16 px icon needs 60 + 16 +
        // 4 = 80 px, so a field of 78 px is reported.
        if (!box.itemIcon(i).isNull()) {
            needs += box.iconSize().width() + 4;
        }
        if (field.width() < needs) {
            cut << QStringLiteral("item %1 '%2': needs %3 px, has %4 px")
                       .arg(i)
                       .arg(box.itemText(i))
                       .arg(needs)
                       .arg(field.width());
        }
    }
    return cut;
}

// Returns the path written, or an empty string when the variable is unset, the folder cannot be
// made or saving fails. Qt picks the picture format from the suffix of fileName, so the name needs
// one that Qt can write.
QString KeepPicture(QWidget& widget, const QString& fileName) {
    const QString directory = qEnvironmentVariable("KIT_ARTEFACTS");
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        return QString();
    }
    const QString path = QDir(directory).filePath(fileName);
    return widget.grab().save(path) ? path : QString();
}

} // namespace workbenchtest
