#include "shell/VornakDeviceInfoDialog.h"

#include "common/Platform.h"

#include <QFont>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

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
    setLayout(layout);
    resize(13 * nameLength, 570);
}

} // namespace Zavik::OpenCL::Tools
