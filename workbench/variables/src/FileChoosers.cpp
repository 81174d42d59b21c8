// FileChoosers.cpp - the data file and picture choosers of the variables' forms.
#include "variables/FileChoosers.h"

#include "variables/ImagePixels.h"
#include "variables/VariableTypeTable.h"

#include "common/HostFiles.h"
#include "support/EventWait.h"
#include "support/WaitCursor.h"
#include "support/WindowPlace.h"

#include <QChar>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// A path field holds the whole path; one too long for it shows with its middle left out ("...")
// and whole in its tooltip, so that a deep path does not widen its dialog past the screen.
class PathField : public QLineEdit {
public:
    explicit PathField(QWidget* parent) : QLineEdit(parent) {
        connect(this, &QLineEdit::textChanged, this, &QWidget::setToolTip);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        // Where the line edit draws its text: inside its frame and margins, 2 pixels in.
        const QRect area = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                               .marginsRemoved(textMargins())
                               .adjusted(2, 0, -2, 0);
        if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

// Shows `path` in its field, which grows for it up to a width that keeps its dialog on a small
// screen.
void FitToPath(QLineEdit* edit, const QString& path) {
    edit->setText(path);
    const int widest = edit->fontMetrics().averageCharWidth() * 48;
    edit->setMinimumWidth(std::min(edit->fontMetrics().horizontalAdvance(path) + 6, widest));
}

// The path of a chosen file: shown and selectable, but changed only through the chooser. It
// takes the focus of a click, so that keys typed then do not reach the field edited before.
QLineEdit* MakePathEdit(QWidget* parent) {
    auto* edit = new PathField(parent);
    edit->setReadOnly(true);
    return edit;
}

// "..." tells an assistive tool nothing: the button is named by what it chooses.
QPushButton* MakeChooseButton(QWidget* parent, const QString& name) {
    auto* button = new QPushButton("...", parent);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(" ... "));
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

// The Size field's count of a values file: one line more than the line breaks of its text,
// where the text ends at the first zero byte and goes without the white space at its ends.
// Read a block at a time, so that the memory used does not follow the file's size.
int CountValueLines(QFile& file) {
    constexpr qint64 kBlockBytes = 1 << 20;
    std::vector<char> block(kBlockBytes);
    qint64 breaks = 0;  // in the text up to its last character that is not white space
    qint64 pending = 0; // in the white space after it, counted once more text follows
    bool started = false;
    for (qint64 got = 0; (got = file.read(block.data(), kBlockBytes)) > 0;) {
        for (qint64 i = 0; i < got; ++i) {
            const char c = block[static_cast<std::size_t>(i)];
            if (c == '\0') {
                return breaks >= INT_MAX ? INT_MAX : static_cast<int>(1 + breaks);
            }
            if (!QChar::fromLatin1(c).isSpace()) {
                started = true;
                breaks += pending;
                pending = 0;
            } else if (c == '\n' && started) {
                ++pending;
            }
        }
    }
    return breaks >= INT_MAX ? INT_MAX : static_cast<int>(1 + breaks);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Data file chooser

FileLineEdit::FileLineEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mPathEdit = MakePathEdit(this);
    mPathEdit->setAccessibleName(tr("Input file"));
    mChooseButton = MakeChooseButton(this, tr("Choose input file"));
    layout->addWidget(mPathEdit);
    layout->addWidget(mChooseButton);
    setFocusProxy(mPathEdit);
    connect(mChooseButton, &QPushButton::clicked, this, &FileLineEdit::chooseFile);
}

void FileLineEdit::chooseFile() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Select Data File"),
                                                      VariableTypeTable::GetLastArgumentDirectory(),
                                                      tr("All files (*)"));
    ReturnFocusTo(mChooseButton);
    if (!path.isEmpty()) {
        takeChosenFile(path);
    }
}

void FileLineEdit::takeChosenFile(const QString& path) {
    FitToPath(mPathEdit, path);
    int lines = 0;
    if (path.endsWith(".csv", Qt::CaseInsensitive)) {
        // Only a regular file: a FIFO would keep the window waiting for a writer.
        std::string why;
        int error = 0;
        const int descriptor =
            OpenRegularFile(path.toStdString(), std::numeric_limits<uint64_t>::max(), why, error);
        QFile file;
        if (descriptor >= 0 &&
            file.open(descriptor, QIODevice::ReadOnly | QIODevice::Text, QFile::AutoCloseHandle)) {
            WaitCursor cursor;
            // A values file may hold gigabytes: it is counted a block at a time, off the GUI
            // thread.
            RunOnWorker([&file, &lines] { lines = CountValueLines(file); });
        } else {
            if (descriptor >= 0) {
                why = file.errorString().toStdString();
                ::close(descriptor);
            }
            QString reason = QString::fromStdString(why);
            if (!reason.isEmpty()) {
                reason[0] = reason[0].toUpper(); // as the system's texts read here before
            }
            QMessageBox::warning(this, "Warning!", "Failed to open " + path + " - " + reason,
                                 QMessageBox::Ok);
        }
    }
    VariableTypeTable::SaveArgumentFileDirectory(path.left(path.lastIndexOf('/') + 1));
    emit sendFileLineNumbers(lines);
}

// ---------------------------------------------------------------------------------------------
// Picture chooser

ImageArgsSelector::ImageArgsSelector(QWidget* parent) : QWidget(parent) {
    mPathEdit = MakePathEdit(this);
    mChooseButton = MakeChooseButton(this, tr("Choose picture file"));
    setFocusProxy(mPathEdit);
    connect(mChooseButton, &QPushButton::clicked, this, &ImageArgsSelector::chooseFile);
    mWidthBox = new QSpinBox(this);
    mWidthBox->setRange(1, 2147483647);
    mHeightBox = new QSpinBox(this);
    mHeightBox->setRange(1, 2147483647);
    mChannelDataTypeBox = new QComboBox(this);
    mChannelOrderBox = new QComboBox(this);
    mLayout = new QGridLayout(this);
    mLayout->setContentsMargins(0, 0, 0, 0);
    // Each field's label is its own, beside it, so that it names the field for the keyboard and
    // for assistive tools.
    const std::pair<const char*, QWidget*> rows[] = {{"Source:", mPathEdit},
                                                     {"Width:", mWidthBox},
                                                     {"Height:", mHeightBox},
                                                     {"Channel Data Type:", mChannelDataTypeBox},
                                                     {"Channel Order:", mChannelOrderBox}};
    for (int row = 0; row < 5; ++row) {
        auto* label = new QLabel(tr(rows[row].first), this);
        label->setBuddy(rows[row].second);
        mLayout->addWidget(label, row, 0);
        mLabelWidth = std::max(mLabelWidth, label->sizeHint().width());
        mLayout->addWidget(rows[row].second, row, 1, 1, row == 0 ? 1 : 2);
    }
    mLayout->addWidget(mChooseButton, 0, 2);
}

void ImageArgsSelector::setLabelColumnWidth(int width) {
    mLayout->setColumnMinimumWidth(0, width);
}

void ImageArgsSelector::chooseFile() {
    const QString path = QFileDialog::getOpenFileName(
        this, "Select Data File", VariableTypeTable::GetLastArgumentDirectory(),
        VariableTypeTable::GetSupportedImagesString());
    ReturnFocusTo(mChooseButton);
    if (!path.isEmpty()) {
        takeChosenFile(path);
    }
}

void ImageArgsSelector::takeChosenFile(const QString& path) {
    QString why;
    QImage picture;
    {
        WaitCursor cursor;
        picture = ImagePixels::ReadPicture(path, why);
    }
    if (picture.isNull()) {
        QMessageBox::warning(this, "Warning!", "Invalid image loaded!\n" + why, QMessageBox::Ok);
        return;
    }
    FitToPath(mPathEdit, path);
    mWidthBox->setValue(picture.width());
    mHeightBox->setValue(picture.height());
    // Entries 2 and 10 of the lists the image dialog fills in: CL_UNORM_INT8 and CL_BGRA, the
    // layout of a 32-bit RGB picture in memory.
    mChannelDataTypeBox->setCurrentIndex(2);
    mChannelOrderBox->setCurrentIndex(10);
    VariableTypeTable::SaveArgumentFileDirectory(path.left(path.lastIndexOf('/')));
}

} // namespace Zavik::OpenCL::Tools
