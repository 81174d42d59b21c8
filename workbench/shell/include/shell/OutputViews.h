// OutputViews.h - the main window's console and the views of a build's outputs (LLVM, SPIR 32
// and 64 bit, assembly) in their docks, and the exports of those outputs to files.
#pragma once

#include "shell/BuildDriver.h"

#include <QString>

#include <vector>

class QDockWidget;
class QMainWindow;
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
    QTextEdit* llvmView() const { return mLlvmView; }
    QTextEdit* spir32View() const { return mSpir32View; }
    QTextEdit* spir64View() const { return mSpir64View; }
    QTextEdit* asmView() const { return mAsmView; }
    QDockWidget* consoleDock() const { return mConsoleDock; }
    QDockWidget* llvmDock() const { return mLlvmDock; }
    QDockWidget* asmDock() const { return mAsmDock; }

    // What `tab` keeps of its last build, in its console colour; without a tab, an empty
    // console and the placeholders of the views.
    void showTab(const RYXTab* tab);
    void setConsole(const QString& text, const QString& styleSheet);
    void setNeutralConsole();
    void setViews(const QString& llvm, const QString& spir32, const QString& spir64,
                  const QString& assembly);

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
    QTextEdit* createOutputView(const QString& styleSheet);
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
    QTextEdit* mLlvmView = nullptr;
    QTextEdit* mSpir32View = nullptr;
    QTextEdit* mSpir64View = nullptr;
    QTextEdit* mAsmView = nullptr;
};

} // namespace Zavik::OpenCL::Tools
