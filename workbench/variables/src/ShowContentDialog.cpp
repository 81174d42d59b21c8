// ShowContentDialog.cpp - the frame shared by the buffer and the picture viewers.
#include "variables/ShowContentDialog.h"

#include "engine/VornakBaseVariable.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSaveFile>

namespace Zavik::OpenCL::Tools {

namespace {

// Builds the frame around a viewer's content: a row of fixed-width buttons wired to the save and
// paging methods, with the cell above left for the content. It also holds one owned variable at a
// time, taken through takeVariable and freed by a later call or by the destructor. ReplaceFile
// copies an open device into a file in such a way that the old file survives until the copy is
// complete.
QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& icon,
                        const QString& widthText) {
    auto* button = new QPushButton(text, parent);
    if (!icon.isEmpty()) {
        button->setIcon(QIcon(icon));
    }
    // The width comes from widthText, not from the label: an arrow button has no text to measure,
    // so the spaces in "  <<  " serve as its margin.
    button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(widthText));
    return button;
}

// A page button shows an arrow only: its name says where it goes, for assistive tools and as
// its tip.
QPushButton* MakePageButton(QWidget* parent, const QString& name, const QString& icon,
                            const QString& widthText) {
    QPushButton* button = MakeButton(parent, QString(), icon, widthText);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

} // namespace

ShowContentDialog::ShowContentDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    mMainLayout = new QGridLayout(this);
    mSaveButton = MakeButton(this, "Save As...", QString(), "  Save As...  ");
    mStartButton = MakePageButton(this, "First page", ":/images/page_left_all.png", "  <<  ");
    mPrevButton = MakePageButton(this, "Previous page", ":/images/page_left_one.png", "  <  ");
    mNextButton = MakePageButton(this, "Next page", ":/images/page_right_one.png", "  >  ");
    mEndButton = MakePageButton(this, "Last page", ":/images/page_right_all.png", "  >>  ");

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(mSaveButton);
    buttons->addStretch();
    buttons->addWidget(mStartButton);
    buttons->addWidget(mPrevButton);
    buttons->addWidget(mNextButton);
    buttons->addWidget(mEndButton);
    // Row 1 spans both columns; row 0 stays free for the content.
    mMainLayout->addLayout(buttons, 1, 0, 1, 2);

    connect(mSaveButton, &QPushButton::clicked, this, [this] { saveContentToFile(); });
    connect(mNextButton, &QPushButton::clicked, this, &ShowContentDialog::showNext);
    connect(mPrevButton, &QPushButton::clicked, this, &ShowContentDialog::showPrev);
    connect(mStartButton, &QPushButton::clicked, this, &ShowContentDialog::showStart);
    connect(mEndButton, &QPushButton::clicked, this, &ShowContentDialog::showEnd);
}

ShowContentDialog::~ShowContentDialog() {
    delete mOwnedVariable;
}

void ShowContentDialog::takeVariable(VornakBaseVariable* variable) {
    // Being handed the variable already owned must not delete it, or the stored pointer would
    // dangle. Null just frees the current one.
    if (mOwnedVariable != variable) {
        delete mOwnedVariable;
    }
    mOwnedVariable = variable;
}

bool ShowContentDialog::ReplaceFile(const QString& path, QIODevice& source, QString* error) {
    QSaveFile file(path);
    // Unbuffered, so that a write the disk takes only in part shows in its count: the buffered
    // path lets such a file be committed cut short.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    while (written && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        // An empty chunk before the end means the read failed, and stopping there keeps the loop
        // from spinning. A 2.5 MiB buffer takes three passes of 1, 1 and 0.5 MiB. An empty source
        // takes none and commits an empty file.
        written = !chunk.isEmpty() && file.write(chunk) == chunk.size();
    }
    written = written && file.commit();
    if (!written && error != nullptr) {
        *error = file.errorString();
    }
    if (!written) {
        file.cancelWriting();
    }
    return written;
}

} // namespace Zavik::OpenCL::Tools
