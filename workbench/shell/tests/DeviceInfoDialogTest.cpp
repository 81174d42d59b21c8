// The device information window on the kit's own platform: one column per device beside the
// property labels, the values the platform reports, read-only, sized by the device names and at
// least as wide as its table needs within the screen; and no window at all when the platform
// cannot be read.
#include "shell/VornakDeviceInfoDialog.h"

#include "common/Platform.h"
#include "support/ChildProcess.h"
#include "testing/TextFit.h"

#include <QDir>
#include <QFont>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace Zavik::OpenCL::Tools;

// Runs first: the OpenCL loader reads its vendors once per process, and the child that sees no
// platform must come from a process that has not asked yet.
TEST(DeviceInfoDialog, NoPlatformMeansNoDialogAndTheReason) {
    QTemporaryDir noVendors;
    ASSERT_TRUE(noVendors.isValid());
    const kit_test::ChildResult child = kit_test::RunInChild([&] {
        setenv("OCL_ICD_VENDORS", QDir(noVendors.path()).absolutePath().toLocal8Bit().data(), 1);
        VornakDeviceInfoDialog dialog(nullptr);
        return std::string("dialog made");
    });
    ASSERT_TRUE(child.exitedNormally);
    EXPECT_EQ(child.output.rfind("throw: ", 0), 0u) << child.output;
}

TEST(DeviceInfoDialog, ShowsEveryDeviceOfTheKitPlatform) {
    DevicePropertyTable devices;
    GetZavikPlatformDevicesInfo(devices, true, 100, false);
    ASSERT_FALSE(devices.empty());

    VornakDeviceInfoDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Zavik Platform Devices");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    QTableWidget* table = dialog.table();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), static_cast<int>(devices.size()) + 1);
    const auto& first = devices.begin()->second;
    ASSERT_EQ(table->rowCount(), static_cast<int>(first.size()));
    EXPECT_EQ(table->rowCount(), 14);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Property");

    int column = 1;
    int nameLength = 0;
    for (const auto& [name, properties] : devices) {
        EXPECT_EQ(table->horizontalHeaderItem(column)->text().toStdString(), name);
        nameLength += static_cast<int>(name.size());
        int row = 0;
        for (const auto& [label, value] : properties) {
            ASSERT_NE(table->item(row, 0), nullptr) << label;
            EXPECT_EQ(table->item(row, 0)->text().toStdString(), label);
            ASSERT_NE(table->item(row, column), nullptr) << label;
            EXPECT_EQ(table->item(row, column)->text().toStdString(), value) << label;
            ++row;
        }
        ++column;
    }

    // Labels in byte order: upper-case initials sort before lower-case ones.
    EXPECT_EQ(table->item(0, 0)->text(), "Device Driver Version");
    EXPECT_EQ(table->item(13, 0)->text(), "Vendor");
    // Upper-case labels before lower-case ones; the CPU's extension list is longer than 100
    // characters: one extension per line.
    EXPECT_EQ(table->item(7, 0)->text(), "Device Version");
    ASSERT_EQ(table->item(8, 0)->text(), "Device extensions");
    const QString extensions = table->item(8, 1)->text();
    EXPECT_TRUE(extensions.contains('\n'));
    EXPECT_FALSE(extensions.contains(' '));

    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(table->item(0, 1)->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(table->wordWrap());
    EXPECT_EQ(table->horizontalHeader()->font().weight(), QFont::Bold);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(dialog.height(), 570);
    EXPECT_GE(dialog.width(), std::min(13 * nameLength, workbenchtest::ScreenWidth()));
}

// The kit's CPU has a short name beside long values: the window is as wide as the table needs,
// within the screen, and every property, value and header can be read whole.
TEST(DeviceInfoDialog, EveryValueCanBeReadWithinTheScreen) {
    VornakDeviceInfoDialog dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QTableWidget* table = dialog.table();
    const QStringList cut = workbenchtest::CutTexts(*table);
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    EXPECT_LE(dialog.width(), workbenchtest::ScreenWidth());
    if (dialog.width() < workbenchtest::ScreenWidth()) {
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "columns beyond the window";
    }
    EXPECT_FALSE(workbenchtest::KeepPicture(dialog, "device-info.png").isEmpty());
}

} // namespace
