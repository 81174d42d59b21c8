// FileChoosersTest.cpp - the choosers of the variable dialogs: the line count, picture size and
// remembered directory.
#include "VariablesTestSupport.h"

#include "variables/FileChoosers.h"
#include "variables/VariableTypeTable.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

namespace {

// Reaches what the choosers do after their file dialog.
class TestFileLineEdit : public FileLineEdit {
public:
    // The choose button goes through a file dialog first; the using declaration below makes the
    // step after it public, so a test can hand over a path directly and meet only the boxes that
    // step opens.
    TestFileLineEdit() : FileLineEdit(nullptr) {}
    using FileLineEdit::takeChosenFile;
};

class TestImageArgsSelector : public ImageArgsSelector {
public:
    TestImageArgsSelector() : ImageArgsSelector(nullptr) {}
    using ImageArgsSelector::takeChosenFile;
};

// Gives each test an empty directory under the home directory: whatever an interrupted run left
// under the same stem is deleted first. The path comes back without a final "/", so callers add
// one, and two tests sharing a stem would wipe each other's files.
QString TestDir(const char* stem) {
    const QString dir = QDir::homePath() + "/" + stem;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// The file is closed when `file` goes out of scope, so the bytes are on disk before a chooser
// reads them. A failed ASSERT_TRUE leaves only this helper, not the test that called it.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(FileLineEdit, CountsTheLinesOfCsvFilesAndRemembersTheDirectory) {
    const QString dir = TestDir("csv-files");
    // The expected count is the line breaks left after trimming white space from both ends, plus
    // one; text stops at the first zero byte, and a name not ending in .csv gives 0. In blocks.csv
    // the leading spaces and breaks go, "1\n2" holds one break and 1 << 20 more stand before the
    // "3", so (1 << 20) + 1 breaks make (1 << 20) + 2 lines.
    const struct {
        const char* name;
        // Contents with a zero byte are built with an explicit length, because a plain literal
        // would end at that byte.
        QByteArray content;
        int lines;
    } cases[] = {{"three.csv", "1,2\n3,4\n5,6", 3},
                 {"final-break.csv", "1,2\n3,4\n5,6\n", 3},
                 {"empty.csv", "", 1},
                 {"upper.CSV", "1\n2", 2},
                 {"blank-lines.csv", "\n\n1\n2\n\n", 2},
                 {"zero-byte.csv", QByteArray("1\n2\0\n3\n4", 9), 2},
                 // Latin-1 white space at the ends (NEL, no-break space) is no text either.
                 {"latin1-space.csv", "\x85\n1\n2\n\xa0\n", 2},
                 // Read in blocks: white space and breaks on both sides of a block's end.
                 {"blocks.csv",
                  QByteArray((1 << 20) - 2, ' ') + "\n\n1\n2" + QByteArray(1 << 20, '\n') + "3\n\n",
                  (1 << 20) + 2},
                 {"zero-after-a-block.csv",
                  QByteArray("1\n") + QByteArray(1 << 20, '2') + QByteArray("\n\0\n4", 4), 2},
                 {"values.txt", "1\n2\n3", 0}};
    for (const auto& c : cases) {
        const QString path = dir + "/" + c.name;
        Write(path, c.content);
        TestFileLineEdit chooser;
        // The spy has to be connected before the path is taken, since the signal is sent during
        // that call; lines[0][0] is the first argument of the first emission.
        QSignalSpy lines(&chooser, &FileLineEdit::sendFileLineNumbers);
        chooser.takeChosenFile(path);
        ASSERT_EQ(lines.count(), 1) << c.name;
        EXPECT_EQ(lines[0][0].toInt(), c.lines) << c.name;
        EXPECT_EQ(chooser.PathEdit()->text(), path);
        EXPECT_TRUE(chooser.PathEdit()->isReadOnly());
        EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), dir + "/");
    }
    QDir(dir).removeRecursively();
}

// The field holds the whole path and shows it whole in its tooltip; it widens for a short path
// but a deep one leaves it (and its form) narrow enough for a laptop's screen.
TEST(FileLineEdit, ShowsAShortPathWholeAndADeepOneInItsTooltip) {
    const QString shortPath = "/data/values.bin";
    const QString deepPath =
        "/data" + QString("/values-of-the-kernel-inputs").repeated(20) + ".bin";
    for (const QString& path : {shortPath, deepPath}) {
        SCOPED_TRACE(path.toStdString());
        TestFileLineEdit chooser;
        chooser.takeChosenFile(path);
        QLineEdit* field = chooser.PathEdit();
        EXPECT_EQ(field->text(), path);
        EXPECT_EQ(field->toolTip(), path);
        // Measured with the field's own font, so the check holds whatever font the machine has.
        // The minimum width must exceed the text itself, as the frame and margins take room too.
        const int pathWidth = field->fontMetrics().horizontalAdvance(path);
        if (path == shortPath) {
            EXPECT_GT(field->minimumWidth(), pathWidth);
        } else {
            // The deep path has 569 characters (5 + 20 * 28 + 4), far more than 640 pixels can
            // show, so this fails if the field grows with its text.
            EXPECT_LT(chooser.minimumSizeHint().width(), 640);
        }
    }
}

TEST(FileLineEdit, WarnsAboutACsvFileThatCannotBeOpened) {
    const QString dir = TestDir("csv-missing");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.csv").constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir).mkdir("folder.csv"));
    // A pipe is never opened: nothing would write to it, and the window would wait for ever.
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"missing.csv", "No such file or directory"},
                 {"pipe.csv", "Is a FIFO"},
                 {"folder.csv", "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        TestFileLineEdit chooser;
        QSignalSpy lines(&chooser, &FileLineEdit::sendFileLineNumbers);
        // The warning box runs its own event loop inside takeChosenFile, and the driver's timer
        // closes it from there; without a driver the call would not return. A new one for each
        // case starts with no recorded boxes.
        ModalDriver driver;
        chooser.takeChosenFile(path);
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Warning!");
        EXPECT_EQ(driver.boxes()[0].text, "Failed to open " + path + " - " + c.reason);
        EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Warning);
        ASSERT_EQ(lines.count(), 1);
        // A failed open still reports, with 0 lines, and the path and directory are taken all the
        // same.
        EXPECT_EQ(lines[0][0].toInt(), 0);
        EXPECT_EQ(chooser.PathEdit()->text(), path);
        EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), dir + "/");
    }
    QDir(dir).removeRecursively();
}

TEST(FileLineEdit, FileDialogStartsInTheRememberedDirectory) {
    const QString dir = TestDir("csv-dialog");
    Write(dir + "/data.csv", "1\n2\n3\n4");
    // The remembered directory is shared by all choosers and still holds what an earlier test
    // left, so it is set here.
    VariableTypeTable::SaveArgumentFileDirectory(dir + "/");
    FileLineEdit chooser(nullptr);
    QSignalSpy lines(&chooser, &FileLineEdit::sendFileLineNumbers);
    ModalDriver driver;
    QString title;
    QString shownDir;
    // The handler runs while click() below is still waiting for the dialog, so the locals it
    // captures by reference are alive and filled in by the time click() returns.
    driver.queue([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        title = files->windowTitle();
        shownDir = files->directory().absolutePath();
        files->selectFile(dir + "/data.csv");
        dialog->accept(); // public as a QDialog
    });
    chooser.ChooseButton()->click();
    EXPECT_EQ(title, "Select Data File");
    // absolutePath() gives no final "/", hence the comparison with `dir` although the directory
    // was saved with one.
    EXPECT_EQ(shownDir, dir);
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines[0][0].toInt(), 4);

    // A cancelled dialog changes nothing and signals nothing.
    chooser.ChooseButton()->click();
    // The second dialog found no queued handler, so the driver rejected it.
    EXPECT_EQ(driver.dialogTitles().size(), 2u);
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(chooser.PathEdit()->text(), dir + "/data.csv");
    QDir(dir).removeRecursively();
}

TEST(ImageArgsSelector, TakesThePictureSizeAndTheDefaultChannels) {
    const QString dir = TestDir("pictures");
    QImage picture(3, 2, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before saving.
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir + "/pic.png"));
    Write(dir + "/broken.png", "not a picture");

    TestImageArgsSelector selector;
    EXPECT_EQ(selector.WidthBox()->minimum(), 1);
    EXPECT_EQ(selector.WidthBox()->maximum(), 2147483647);
    EXPECT_EQ(selector.HeightBox()->maximum(), 2147483647);
    EXPECT_EQ(selector.ChannelDataTypeBox()->count(), 0);
    EXPECT_EQ(selector.ChooseButton()->text(), "...");
    // The image dialog fills the lists; entries 2 and 10 are the 32-bit picture's channels.
    for (int i = 0; i < 15; ++i) {
        selector.ChannelDataTypeBox()->addItem(QString("type%1").arg(i));
        selector.ChannelOrderBox()->addItem(QString("order%1").arg(i));
    }

    ModalDriver driver;
    // A marker no chooser would store, to show that a refused picture leaves the directory alone.
    VariableTypeTable::SaveArgumentFileDirectory("/unchanged/");
    selector.takeChosenFile(dir + "/broken.png");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Invalid image loaded!\n" + dir +
                                                  "/broken.png is of invalid image format.\n"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(selector.PathEdit()->text(), "");
    // The first item added to an empty combo box becomes current, so 0 means the refused picture
    // chose nothing.
    EXPECT_EQ(selector.ChannelOrderBox()->currentIndex(), 0);
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), "/unchanged/");

    selector.takeChosenFile(dir + "/pic.png");
    EXPECT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(selector.PathEdit()->text(), dir + "/pic.png");
    EXPECT_EQ(selector.WidthBox()->value(), 3);
    EXPECT_EQ(selector.HeightBox()->value(), 2);
    EXPECT_EQ(selector.ChannelDataTypeBox()->currentIndex(), 2);
    EXPECT_EQ(selector.ChannelOrderBox()->currentIndex(), 10);
    // The picture chooser keeps the directory without its final "/".
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), dir);
    QDir(dir).removeRecursively();
}

// Pictures up to the largest image load, however much memory their pixels take (the toolkit's
// own default refuses above 128 MB: 6000 x 6000 pixels of 32 bits); a larger one is refused with
// its size.
TEST(ImageArgsSelector, TakesPicturesUpToTheLargestImageAndNamesTheSizeOfALargerOne) {
    const QString dir = TestDir("large-pictures");
    {
        // 6000 * 6000 * 4 is 144,000,000 bytes, above 128 MB (134,217,728). The enclosing block
        // frees these pixels before the selector loads its own copy.
        QImage large(6000, 6000, QImage::Format_RGB32);
        large.fill(qRgb(10, 200, 30));
        ASSERT_TRUE(large.save(dir + "/large.png", "png", 80));
        // One pixel over the limit in width but only one high: the refusal must come from the
        // side's length, not from the memory needed.
        QImage wide(16385, 1, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        ASSERT_TRUE(wide.save(dir + "/wide.png"));
    }
    TestImageArgsSelector selector;
    for (int i = 0; i < 15; ++i) {
        selector.ChannelDataTypeBox()->addItem(QString("type%1").arg(i));
        selector.ChannelOrderBox()->addItem(QString("order%1").arg(i));
    }
    ModalDriver driver;
    selector.takeChosenFile(dir + "/large.png");
    // The streamed text is evaluated only when the check fails, so boxes()[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(selector.PathEdit()->text(), dir + "/large.png");
    EXPECT_EQ(selector.WidthBox()->value(), 6000);
    EXPECT_EQ(selector.HeightBox()->value(), 6000);

    selector.takeChosenFile(dir + "/wide.png");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Invalid image loaded!\n" + dir +
                  "/wide.png is 16385 x 1 pixels, larger than the largest image the kit takes "
                  "(16384 x 16384).");
    // The refused picture leaves the earlier choice in place.
    EXPECT_EQ(selector.PathEdit()->text(), dir + "/large.png");
    QDir(dir).removeRecursively();
}
