// Every picture the workbench names is in its resources and loads, under both spellings the
// sources use; the tool-bar pictures have the tool bar's size.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Every name under ":/images/" or ":images/" in the workbench's sources.
QSet<QString> NamesInSources() {
    QSet<QString> names;
    // When the variable is unset, the failure is recorded without stopping the test, and the empty
    // set returned then also fails the caller's minimum count.
    const char* root = std::getenv("KIT_SOURCE_DIR");
    if (root == nullptr) {
        ADD_FAILURE() << "KIT_SOURCE_DIR is not set";
        return names;
    }
    // The optional slash accepts both spellings and group 1 keeps the bare file name, so
    // ":/images/new.png" and ":images/new.png" both yield "new.png". A name joined to the prefix
    // at run time is not found, because the closing quote follows the prefix directly.
    static const QRegularExpression kName(":/?images/([A-Za-z0-9_.-]+)");
    QDirIterator files(QString::fromLocal8Bit(root) + "/workbench", {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A source that cannot be opened fails the test by name, but the scan goes on with the
        // rest.
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << file.fileName().toStdString();
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = kName.globalMatch(text); match.hasNext();) {
            // The set merges repeated uses, so each picture is tried once however many sources
            // name it.
            names.insert(match.next().captured(1));
        }
    }
    return names;
}

TEST(WorkbenchImages, EveryNameInTheSourcesLoads) {
    const QSet<QString> names = NamesInSources();
    // Without this bound, a scan that found nothing would let the loop below pass without checking
    // a single picture.
    EXPECT_GE(names.size(), 10) << "the sources name pictures; the scan found almost none";
    for (const QString& name : names) {
        for (const QString& path : {":/images/" + name, ":images/" + name}) {
            // A null pixmap means either that the resource is absent or that its data could not be
            // decoded, so both cases fail here.
            EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
        }
    }
}

TEST(WorkbenchImages, EveryPictureOfTheWindowLoads) {
    // The window's actions, docks, tabs and panels name these (the sources above may not all
    // exist yet); the tool bar shows its icons at 37 x 37.
    const struct {
        const char* name;
        int size; // 0: any
    } pictures[] = {
        {"new.png", 37},
        {"open.png", 37},
        {"save.png", 37},
        {"save_ir.png", 37},
        {"build.png", 37},
        {"compile.png", 37},
        {"link.png", 37},
        {"analyze.png", 37},
        {"debug.png", 37},
        {"info.png", 37},
        {"llvm.png", 0},
        {"asm.png", 0},
        {"code.png", 0},
        {"kernel.png", 0},
        {"kernel_arg.png", 0},
        {"buffer.png", 0},
        {"image.png", 0},
        {"sampler.png", 0},
        {"struct_16x16.png", 16},
        {"plus.png", 0},
        {"up.png", 0},
        {"down.png", 0},
        {"cancel.png", 0},
        {"refresh.png", 0},
        {"page_left_all.png", 0},
        {"page_left_one.png", 0},
        {"page_right_all.png", 0},
        {"page_right_one.png", 0},
        {"Android32x32.png", 32},
        {"wvj_step_work_item.png", 37},
        {"wvj_step_work_group.png", 37},
        {"wvj_step_kernel.png", 37},
        {"wvj_run_work_item.png", 37},
        {"wvj_run_work_group.png", 37},
        {"wvj_run_kernel.png", 37},
        {"wvj_stop.png", 37},
    };
    for (const auto& picture : pictures) {
        const QString path = QString(":/images/") + picture.name;
        const QIcon icon(path);
        EXPECT_FALSE(icon.isNull()) << picture.name;
        EXPECT_FALSE(QIcon(QString(":images/") + picture.name).isNull()) << picture.name;
        const QPixmap pixmap(path);
        // Ends the whole test at the first picture that does not load, leaving later rows
        // unchecked; the alpha and size checks below mean nothing on a null pixmap.
        ASSERT_FALSE(pixmap.isNull()) << picture.name;
        EXPECT_TRUE(pixmap.hasAlphaChannel()) << picture.name;
        // One number stands for both sides: 37 demands exactly 37 x 37, while 0 skips the
        // comparison.
        if (picture.size != 0) {
            EXPECT_EQ(pixmap.size(), QSize(picture.size, picture.size)) << picture.name;
        }
    }
}

TEST(WorkbenchImages, SplashPictureIsAnOpaqueBitmap) {
    for (const char* path : {":/images/splash.bmp", ":images/splash.bmp"}) {
        const QPixmap splash(path);
        // A null pixmap measures 0 x 0, so stopping here keeps a missing picture from being
        // reported as one that is too small.
        ASSERT_FALSE(splash.isNull()) << path;
        EXPECT_GE(splash.width(), 320) << path;
        EXPECT_GE(splash.height(), 200) << path;
        EXPECT_FALSE(splash.hasAlphaChannel()) << path;
    }
}

} // namespace
