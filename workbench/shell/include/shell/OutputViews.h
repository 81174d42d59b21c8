// OutputViews.h - the main window's console and the views of a build's outputs (LLVM, SPIR 32
// and 64 bit, assembly) in their docks, and the exports of those outputs to files.
//
// A build's outputs run to hundreds of megabytes (a program of many kernels, macros that expand
// to millions of terms). The views show what can be laid out at once, at most a few thousand
// lines, and say so when that is only part of an output; the tab keeps the whole output, which
// its Save ... As command writes.
#pragma once

#include "shell/BuildDriver.h"

#include <QString>

#include <vector>

class QDockWidget;
class QMainWindow;
class QPlainTextEdit;
class QTabWidget;
class QTextEdit;
class QWidget;

namespace Zavik::OpenCL::Tools {

class QConsoleTextEdit;
class RYXTab;

class OutputViews {
public:
    // Makes the views and docks as children of `window` and docks them: the console below the
    // editor, the LLVM and assembly views (hidden) right of it.
    explicit OutputViews(QMainWindow& window);

    QConsoleTextEdit* console() const { return mConsole; }
    QPlainTextEdit* llvmView() const { return mLlvmView; }
    QPlainTextEdit* spir32View() const { return mSpir32View; }
    QPlainTextEdit* spir64View() const { return mSpir64View; }
    QPlainTextEdit* asmView() const { return mAsmView; }
    QDockWidget* consoleDock() const { return mConsoleDock; }
    QDockWidget* llvmDock() const { return mLlvmDock; }
    QDockWidget* asmDock() const { return mAsmDock; }

    // What `tab` keeps of its last build, in its console colour; without a tab, an empty
    // console and the placeholders of the views. A view whose text is the one it shows already
    // is left as it is.
    void showTab(const RYXTab* tab);
    void setNeutralConsole();

    // Most of an output a view shows: lines, characters in all, characters of one line.
    static constexpr int kShownLines = 5000;
    static constexpr int kShownCharacters = 400000;
    static constexpr int kShownLineLength = 2000;
    // What a view shows of `text`: all of it when it is within the limits above, else its head
    // within them (longer lines cut short) and a last line that tells so, naming `saveCommand`
    // (the menu command that saves all of it) when there is one.
    static QString shownPart(const QString& text, const QString& saveCommand);

    // Asks for a file and writes the text output `type` (LLVM, SPIR or assembly) of `tab` to it;
    // nothing without a tab. The output's extension is added to a name that lacks it.
    void saveCode(const RYXTab* tab, CodeTypes type);
    // Asks for a file and writes the binary output `data` of kind `type` (program IR or SPIR)
    // to it, as the next.
    void saveBinary(const std::vector<char>& data, CodeTypes type);
    // Asks for a file and writes `data` to it; `extension` is added to a name that lacks it. The
    // old file stays unless the new one is complete. Without data the user is told to build
    // first.
    void saveBinary(const std::vector<char>& data, const QString& filter, const QString& extension);
    // The status bar's short note that a file was saved, for the tabs' saves too.
    void showSaved();

private:
    // A view and the whole text it shows a part of.
    struct Shown {
        QWidget* view = nullptr;
        QString text;
    };
    QPlainTextEdit* createOutputView(const QString& styleSheet);
    // Shows `text` (its shown part) in `shown`'s view, unless it shows it already.
    void show(Shown& shown, const QString& text, const QString& saveCommand);
    QDockWidget* createDock(const QString& title, QWidget* content, Qt::DockWidgetArea area);
    // The file the user chooses, with `extension` added to a name that lacks it; empty when the
    // user cancels.
    QString askSavePath(const QString& title, const QString& filter, const QString& extension);
    void showWarning(const QString& text);

    QMainWindow& mWindow;
    QDockWidget* mConsoleDock = nullptr;
    QDockWidget* mLlvmDock = nullptr;
    QDockWidget* mAsmDock = nullptr;
    QConsoleTextEdit* mConsole = nullptr;
    QTabWidget* mOutputTabs = nullptr;
    QPlainTextEdit* mLlvmView = nullptr;
    QPlainTextEdit* mSpir32View = nullptr;
    QPlainTextEdit* mSpir64View = nullptr;
    QPlainTextEdit* mAsmView = nullptr;
    Shown mShownConsole;
    Shown mShownViews[4];
};

} // namespace Zavik::OpenCL::Tools
