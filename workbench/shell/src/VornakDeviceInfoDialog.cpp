#include "shell/VornakDeviceInfoDialog.h"

#include "common/Platform.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHeaderView>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// The width that shows every column whole: the row numbers, the labels, and the device columns,
// which share the rest equally and so each need the room of the widest of them; a vertical
// scroll bar may take its part when the rows are taller than the window.
int tableWidth(const QTableWidget& table) {
    const QHeaderView* top = table.horizontalHeader();
    const QAbstractItemView& view = table; // the table's own hint, public through its base
    auto columnNeeds = [&](int column) {
        return std::max(view.sizeHintForColumn(column), top->sectionSizeHint(column));
    };
    int widestDevice = 0;
    for (int column = 1; column < table.columnCount(); ++column) {
        widestDevice = std::max(widestDevice, columnNeeds(column));
    }
    return 2 * table.frameWidth() + table.verticalHeader()->sizeHint().width() +
           (table.columnCount() > 0 ? columnNeeds(0) : 0) +
           (table.columnCount() - 1) * widestDevice +
           table.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &table);
}

} // namespace

VornakDeviceInfoDialog::VornakDeviceInfoDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    GetDeviceInfo();
}

VornakDeviceInfoDialog::~VornakDeviceInfoDialog() = default;

void VornakDeviceInfoDialog::GetDeviceInfo() {
    setWindowTitle("Zavik Platform Devices");
    // Read everything first: a platform that cannot answer leaves no half-built table behind.
    DevicePropertyTable devices;
    GetZavikPlatformDevicesInfo(devices, true, 100, false);

    // The rows are the properties of the first device; every device reports the same labels.
    QStringList labels;
    if (!devices.empty()) {
        for (const auto& property : devices.begin()->second) {
            labels << QString::fromStdString(property.first);
        }
    }
    mTable = new QTableWidget(static_cast<int>(labels.size()), static_cast<int>(devices.size()) + 1,
                              this);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setWordWrap(true);
    mTable->setAccessibleName(QStringLiteral("Devices"));
    // The arrow keys move between the cells; Tab goes on to Close.
    mTable->setTabKeyNavigation(false);

    QStringList headers{"Property"};
    int column = 1;
    int nameLength = 0;
    for (const auto& [name, properties] : devices) {
        headers << QString::fromStdString(name);
        nameLength += static_cast<int>(QString::fromStdString(name).size());
        for (int row = 0; row < labels.size(); ++row) {
            const auto value = properties.find(labels[row].toStdString());
            if (value != properties.end()) {
                mTable->setItem(row, column,
                                new QTableWidgetItem(QString::fromStdString(value->second)));
            }
        }
        ++column;
    }
    for (int row = 0; row < labels.size(); ++row) {
        mTable->setItem(row, 0, new QTableWidgetItem(labels[row]));
    }
    mTable->setHorizontalHeaderLabels(headers);

    QHeaderView* top = mTable->horizontalHeader();
    QFont bold = top->font();
    bold.setWeight(QFont::Bold);
    top->setFont(bold);
    mTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    top->setSectionResizeMode(QHeaderView::Stretch);
    top->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    mTable->resizeRowsToContents();
    mTable->resizeColumnsToContents();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTable);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setLayout(layout);
    // The device names alone give too narrow a window for a short name beside long values: take
    // at least what the table needs, but no more than the screen shows.
    const QMargins margins = layout->contentsMargins();
    const int needed = tableWidth(*mTable) + margins.left() + margins.right();
    resize(std::min(std::max(13 * nameLength, needed), screen()->availableGeometry().width()), 570);
}

} // namespace Zavik::OpenCL::Tools
