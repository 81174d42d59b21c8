// HelpViewer.cpp - the documentation window: the Markdown document rendered, read-only.
#include "shell/HelpViewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// Far more than any documentation; a larger file is not the kit's.
constexpr qint64 kLargestDocument = 16 << 20;

} // namespace

HelpViewer::HelpViewer(QWidget* parent) : QDialog(parent), mBrowser(new QTextBrowser(this)) {
    setWindowTitle(QStringLiteral("Vornak Help"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    mBrowser->setReadOnly(true);
    // Read as a document: a keyboard cursor moves through it line by line, as a reader follows.
    mBrowser->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    mBrowser->setAccessibleName(windowTitle());
    // Links to web pages open in the desktop's browser; the document's own anchors move here.
    mBrowser->setOpenExternalLinks(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mBrowser);
    layout->addWidget(buttons);
    // Wide enough for the document's tables, and never larger than the screen it opens on.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen != nullptr ? screen->availableSize() : QSize(1024, 768);
    resize(std::min(960, room.width() * 9 / 10), std::min(720, room.height() * 9 / 10));
}

bool HelpViewer::showDocument(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kLargestDocument) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = file.read(kLargestDocument + 1);
    if (file.error() != QFileDevice::NoError || text.size() > kLargestDocument) {
        return false;
    }
    // Relative links and pictures of the document are found beside it.
    mBrowser->setSearchPaths({info.absolutePath()});
    mBrowser->setMarkdown(QString::fromUtf8(text));
    mBrowser->moveCursor(QTextCursor::Start);
    return true;
}

} // namespace Zavik::OpenCL::Tools
