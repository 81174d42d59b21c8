// OutputViews.cpp - the main window's console, output views and docks, and the output exports.
#include "shell/OutputViews.h"

#include "editor/QConsoleTextEdit.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXTab.h"
#include "support/EventWait.h"
#include "support/SaveFileDialog.h"
#include "support/UserText.h"
#include "support/WaitCursor.h"

#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kNeutralConsoleStyle =
    QStringLiteral("QTextEdit{background-color: #ffffff; font: 13px \"Courier New\"}");
const QString kViewStyle =
    QStringLiteral("QPlainTextEdit{background-color: #f0f0f0; font: 13px \"Courier New\"}");
constexpr int kStatusTime = 3000;
// The outputs are read, not edited: a keyboard cursor lets a reader go through them by line, and
// the console's cursor line is the one its keys jump from.
constexpr Qt::TextInteractionFlags kReadOnlyText =
    Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;

// The system's reason for refusing new files in `directory` (a read-only file system is no
// matter of permissions), empty when it takes them.
QString writeRefusal(const QString& directory) {
    if (::access(QFile::encodeName(directory).constData(), W_OK) == 0) {
        return QString();
    }
    return UserText(std::strerror(errno));
}

// The commands that save each text output whole, by CodeTypes.
const char* const kSaveCommands[] = {
    "File > Save LLVM As...", "File > Save SPIR LLVM (32-bit) As...",
    "File > Save SPIR LLVM (64-bit) As...", "File > Save ASM As..."};

// Writes `text` as UTF-8 to `path`, which keeps its old content unless the new one is complete;
// false with the reason in `error`. Safe on any thread.
bool writeText(const QString& path, const QString& text, QString& error) {
    QSaveFile file(path);
    if (!file.open(QFile::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

OutputViews::OutputViews(QMainWindow& window) : mWindow(window) {
    mAsmView = createOutputView(kViewStyle);
    mLlvmView = createOutputView(kViewStyle);
    mSpir32View = createOutputView(kViewStyle);
    mSpir64View = createOutputView(kViewStyle);
    mConsole = new QConsoleTextEdit(&mWindow);
    mConsole->setTextInteractionFlags(kReadOnlyText);
    mConsole->setLineWrapMode(QTextEdit::NoWrap);
    mConsole->setStyleSheet(kNeutralConsoleStyle);
    mShownConsole.view = mConsole;
    QPlainTextEdit* views[] = {mLlvmView, mSpir32View, mSpir64View, mAsmView};
    for (int type = CODE_LLVM; type <= CODE_ASM; ++type) {
        mShownViews[type].view = views[type];
    }

    mConsoleDock = createDock(QStringLiteral("Console"), mConsole, Qt::BottomDockWidgetArea);
    mOutputTabs = new QTabWidget(&mWindow);
    mOutputTabs->setTabPosition(QTabWidget::South);
    mOutputTabs->insertTab(0, mLlvmView, QStringLiteral("LLVM"));
    mOutputTabs->insertTab(0, mSpir32View, QStringLiteral("SPIR (32-bit)"));
    mOutputTabs->insertTab(0, mSpir64View, QStringLiteral("SPIR (64-bit)"));
    // Each view is named for assistive tools by what it shows.
    mLlvmView->setAccessibleName(QStringLiteral("LLVM"));
    mSpir32View->setAccessibleName(QStringLiteral("SPIR (32-bit)"));
    mSpir64View->setAccessibleName(QStringLiteral("SPIR (64-bit)"));
    mAsmView->setAccessibleName(QStringLiteral("ASM View"));
    mLlvmDock = createDock(QStringLiteral("LLVM View"), mOutputTabs, Qt::RightDockWidgetArea);
    mAsmDock = createDock(QStringLiteral("ASM View"), mAsmView, Qt::RightDockWidgetArea);
    mAsmDock->hide();
    mLlvmDock->hide();
    mWindow.setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    // Tab follows the reading order: the console under the editor, then the right column top
    // down (the LLVM views with their tab bar under them, the ASM view).
    QWidget::setTabOrder(mConsole, mLlvmView);
    QWidget::setTabOrder(mLlvmView, mSpir32View);
    QWidget::setTabOrder(mSpir32View, mSpir64View);
    QWidget::setTabOrder(mSpir64View, mOutputTabs);
    QWidget::setTabOrder(mOutputTabs, mAsmView);
}

QPlainTextEdit* OutputViews::createOutputView(const QString& styleSheet) {
    // A plain-text view lays out only the lines on the screen.
    auto* view = new QPlainTextEdit(&mWindow);
    view->setTextInteractionFlags(kReadOnlyText);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setStyleSheet(styleSheet);
    return view;
}

QDockWidget* OutputViews::createDock(const QString& title, QWidget* content,
                                     Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, &mWindow);
    dock->setObjectName(title);
    auto* holder = new QWidget(dock);
    auto* layout = new QVBoxLayout(holder);
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(content);
    dock->setWidget(holder);
    mWindow.addDockWidget(area, dock);
    return dock;
}

void OutputViews::showTab(const RYXTab* tab) {
    for (int type = CODE_LLVM; type <= CODE_ASM; ++type) {
        const auto code = static_cast<CodeTypes>(type);
        show(mShownViews[type],
             tab != nullptr ? tab->getCode(code)
                            : QString::fromStdString(BuildDriver::NoCodeAvailableStr(code)),
             QLatin1String(kSaveCommands[type]));
    }
    show(mShownConsole, tab != nullptr ? tab->getConsoleOutput() : QString(), QString());
    if (tab == nullptr) {
        setNeutralConsole();
        return;
    }
    const QString style = QStringLiteral("QTextEdit{background-color: ") +
                          tab->getConsoleOutputColor() +
                          QStringLiteral("; font: 13px \"Courier New\"}");
    // Setting a style sheet polishes the console anew, even when it is the same.
    if (mConsole->styleSheet() != style) {
        mConsole->setStyleSheet(style);
    }
}

void OutputViews::show(Shown& shown, const QString& text, const QString& saveCommand) {
    // Outputs are shared with the tabs that keep them: the same output is the same data. Small
    // texts (the placeholders) are made anew each time and compared.
    constexpr qsizetype kCompared = 4096;
    const bool same =
        text.isSharedWith(shown.text) ||
        (text.size() == shown.text.size() && text.size() <= kCompared && text == shown.text);
    if (same && !shown.text.isNull()) {
        return;
    }
    shown.text = text;
    const QString part = shownPart(text, saveCommand);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(shown.view)) {
        plain->setPlainText(part);
    } else if (auto* rich = qobject_cast<QTextEdit*>(shown.view)) {
        rich->setPlainText(part);
    }
}

QString OutputViews::shownPart(const QString& text, const QString& saveCommand) {
    if (text.size() <= kShownLineLength) {
        return text;
    }
    QString part;
    qsizetype start = 0;
    int lines = 0;
    bool cut = false;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const bool last = end < 0;
        if (last) {
            end = text.size();
        }
        const qsizetype length = end - start;
        const qsizetype taken = std::min<qsizetype>(length, kShownLineLength);
        if (lines == kShownLines || part.size() + taken > kShownCharacters) {
            cut = true;
            break;
        }
        part += QStringView(text).mid(start, taken);
        if (taken < length) {
            part += QStringLiteral("...");
            cut = true;
        }
        if (!last) {
            part += QLatin1Char('\n');
        }
        ++lines;
        start = end + 1;
    }
    if (!cut) {
        return text;
    }
    if (!part.endsWith(QLatin1Char('\n'))) {
        part += QLatin1Char('\n');
    }
    part +=
        QStringLiteral("[Only part of this output is shown: it holds %L1 characters, too many to "
                       "show at once (at most %L2 lines of at most %L3 characters are shown).")
            .arg(text.size())
            .arg(kShownLines)
            .arg(kShownLineLength);
    if (!saveCommand.isEmpty()) {
        part += QLatin1Char(' ') + saveCommand + QStringLiteral(" saves all of it.");
    }
    return part + QLatin1Char(']');
}

void OutputViews::setNeutralConsole() {
    mConsole->setStyleSheet(kNeutralConsoleStyle);
}

void OutputViews::showWarning(const QString& text) {
    QMessageBox::warning(&mWindow, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

void OutputViews::showSaved() {
    mWindow.statusBar()->showMessage(QStringLiteral("File saved successfully!"), kStatusTime);
}

QString OutputViews::askSavePath(const QString& title, const QString& filter,
                                 const QString& extension) {
    // The extension is added before the dialog asks about replacing a file: it asks about the
    // file that is written.
    return AskFileToSave(
        &mWindow, title, loadLastUsedDirectory(), filter,
        [&extension](const QString& chosen) { return WithExtension(chosen, extension); });
}

void OutputViews::saveCode(const RYXTab* tab, CodeTypes type) {
    if (tab == nullptr) {
        return;
    }
    const bool assembly = type == CODE_ASM;
    const QString extension = assembly ? QStringLiteral(".asm") : QStringLiteral(".ll");
    const QString filter =
        assembly ? QStringLiteral("ASM files (*.asm)") : QStringLiteral("LLVM files (*.ll)");
    const QString path = askSavePath(QStringLiteral("Save As"), filter, extension);
    if (path.isEmpty()) {
        return;
    }
    // An output of hundreds of megabytes is written off the window's thread.
    const QString text = tab->getCode(type);
    QString error;
    bool written = false;
    {
        WaitCursor cursor;
        RunOnWorker([&] { written = writeText(path, text, error); });
    }
    if (!written) {
        showWarning(QStringLiteral("Cannot write file %1:\n%2.").arg(path, error));
        return;
    }
    saveLastUsedDirectoryOf(path);
    showSaved();
}

void OutputViews::saveBinary(const std::vector<char>& data, CodeTypes type) {
    if (type == CODE_IR) {
        saveBinary(data, QStringLiteral("IR files (*.ir);;All files (*)"), QStringLiteral(".ir"));
    } else {
        saveBinary(data, QStringLiteral("SPIR files (*.spir);;All files (*)"),
                   QStringLiteral(".spir"));
    }
}

void OutputViews::saveBinary(const std::vector<char>& data, const QString& filter,
                             const QString& extension) {
    if (data.empty()) {
        showWarning(
            QStringLiteral("No binary data found to save. Make sure you build/compile first."));
        return;
    }
    const QString path = askSavePath(QStringLiteral("Save IR File"), filter, extension);
    if (path.isEmpty()) {
        return;
    }
    // The new content replaces the old file only once it is complete: a failed export keeps
    // the file that was there.
    const QFileInfo info(path);
    const QString refusal = info.exists() ? writeRefusal(info.absolutePath()) : QString();
    if (!refusal.isEmpty()) {
        showWarning(QStringLiteral("Error overwriting File %1:\n%2.").arg(path, refusal));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        showWarning(QStringLiteral("Error writing to file %1:\n%2.").arg(path, file.errorString()));
        return;
    }
    const qint64 size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        showWarning(QStringLiteral("Error saving file %1:\n%2.").arg(path, error));
        return;
    }
    showSaved();
}

} // namespace Zavik::OpenCL::Tools
