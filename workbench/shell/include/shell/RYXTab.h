// RYXTab.h - one editor tab of the workbench: the source editor with its highlighter, the tab's
// build options, the outputs of its last build and its two side panels; RYXTabWidget holds the
// tabs of the main window.
#pragma once

#include "options/VNOptions.h"
#include "shell/BuildDriver.h"
#include "shell/TabText.h"

#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <vector>

class QSplitter;

namespace Zavik::OpenCL::Tools {

class RYXOpenCLEditor;
class RYXHighlighter;
class RYXMainWindow;
class KernelAnalyzerFacade;
class DebuggerFacade;
class VariableStore;

class RYXTab : public QWidget, public BuildTab {
    Q_OBJECT
public:
    RYXTab(QWidget* parent, E_DeviceOptions device);
    ~RYXTab() override;

    // Names a fresh tab and wires its change tracking: `name`, or when it is empty or one of
    // `namesInUse`, the next "document<n>.cl" that none of them is. (The window argument is no
    // longer used: the window connects the tab's signals when it adds the tab.)
    void newFile(QWidget* mainWindow, const QString& name, const QStringList& namesInUse = {});
    // Loads a file into the editor; false (after a warning) when it cannot be read.
    bool open(QWidget* mainWindow, const QString& path, bool alreadyConnected);
    // Replaces the editor's text by its file's in one step that Undo takes back; false (after a
    // warning, the text as it was) when the file cannot be read.
    bool restoreFromFile();
    bool save();
    bool saveAs();
    bool saveFile(const QString& path);
    void updateTabFileData(const QString& path);

    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void selectAll();

    // The text a new tab's editor starts with.
    static QString newTabText() {
        return QStringLiteral("/* Please Write the OpenCL Kernel(s) code here*/");
    }

    QString getTabName() const { return mTabName; }
    QString getFileName() const override { return mFileName; }
    QString getTabSource() const override;
    bool isUntitledTab() const { return mUntitled; }
    // The document's own modified state: set by an edit, cleared by open and save, and back
    // to unmodified when Undo or Redo returns to the saved text.
    bool isModifiedTab() const;
    // The editor's text is no longer what its file holds (the file changed or went away
    // outside, or a session put other text in): closing the tab asks before the text goes,
    // whatever Undo does, until the tab is saved or read in again.
    void markModified() { mDiffersFromFile = true; }

    QString getConsoleOutput() const { return mConsoleOutput; }
    void setConsoleOutput(const QString& text) override { mConsoleOutput = text; }
    QString getConsoleOutputColor() const { return mConsoleColour; }
    void setConsoleOutputColor(const QString& colour) override { mConsoleColour = colour; }

    // Text outputs 0 to 3; an empty output reads as its placeholder.
    QString getCode(CodeTypes type) const;
    void setCode(const QString& text, CodeTypes type) override;
    // Binary outputs 1, 2 and 5.
    std::vector<char> getBinary(CodeTypes type) const;
    void setBinary(const std::vector<char>& data, CodeTypes type) override;

    // The tab's options; the target machine counts as held only while the analysis panel's
    // server runs.
    void getTabOptions(VNOptions& options) const override;
    void setTabOptions(const VNOptions& options) override;

    bool isAnalyzerCreated() const override { return analyzerCreated; }
    void refreshKernelAnalyzer() override;

    // Push the tab's options and source into a panel before the window shows it.
    void createKernelAnalyzer();
    void createDebugger();

    // The two boards are made when first needed (shown, or called on), so that a tab whose
    // boards were never opened costs little: its editor and its records. Until then the tab
    // keeps what they are handed, and answers the analysis board's session form itself.
    KernelAnalyzerFacade* analyzerPanel();
    DebuggerFacade* debuggerPanel();
    // A board when it has been made, else null.
    const KernelAnalyzerFacade* madeAnalyzerPanel() const { return mAnalyzerPanel; }
    const DebuggerFacade* madeDebuggerPanel() const { return mDebuggerPanel; }
    // The tab is taken out to be deleted: its analysis board ends a running analysis now, with
    // no box (see KernelAnalyzerFacade::prepareToClose).
    void prepareToClose();
    // Whether the tab shows the board (also before the window is on the screen).
    bool showsAnalyzer() const;
    bool showsDebugger() const;
    // The window's variables for both boards; the analysis board's assignments that cannot be
    // restored are thrown as its text (std::string).
    void setVariableLists(VariableStore* variables);
    void setAdbPath(const QString& path);
    // The analysis board's sizes and iterations as a session keeps them; setting the sizes
    // throws as the board does for a text that holds too few.
    QString groupSizesText() const;
    void setGroupSizesText(const QString& text);
    QString iterationsText() const;
    void setIterationsText(const QString& text);
    void setKernelAnalyzerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                     const QString& targetOs, const QString& source,
                                     const QString& serial, unsigned minPort, unsigned maxPort);
    void setDebuggerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                               const QString& targetOs, const QString& source,
                               const QString& serial, unsigned minPort, unsigned maxPort);

    RYXOpenCLEditor* editor() const { return mEditor; }

    bool analyzerCreated = false;
    bool debuggerCreated = false;
    bool analyzerShown = false;
    bool debuggerShown = false;

    // The number of untitled tabs made so far in this process.
    static int untitledCount() { return sUntitledCounter; }

signals:
    void codeEditorCursorPositionChanged(const QString& text);
    // The document's modified state changed (an edit, a save, Undo or Redo back to the saved
    // text), once its change tracking is wired.
    void modifiedStateChanged();
    // The analysis board changed what a session keeps of the tab.
    void sessionChanged();

public slots:
    void documentWasModified();
    void codeEditorCursorPositionChanged();
    void createValidILProfilingPoints() {}
    void DoILProfiling();
    void HandleKAFacadeCreatedServer();

private:
    void connectModificationTracking();
    // The text of the file at `path` and how its lines end; false after a warning when it cannot
    // be read as text.
    bool readSource(const QString& path, QString& text, SourceLineEnds& ends);
    // The tab's options and text into the panels that are made.
    void pushToPanels();
    // The tab's options with `source` into one panel, when it is made.
    void pushToAnalyzer(const QString& source);
    void pushToDebugger(const QString& source);
    // Makes a board, hidden, in its place beside the editor, with what the tab kept for it.
    void makeAnalyzerPanel();
    void makeDebuggerPanel();
    // Gives a board just made the width a board starts with.
    void sizeSplitter(QWidget* board);

    RYXMainWindow* mWindow = nullptr;
    RYXOpenCLEditor* mEditor = nullptr;
    RYXHighlighter* mHighlighter = nullptr;
    QSplitter* mSplitter = nullptr;
    KernelAnalyzerFacade* mAnalyzerPanel = nullptr;
    DebuggerFacade* mDebuggerPanel = nullptr;
    // What the boards are handed before they are made.
    VariableStore* mVariables = nullptr;
    QString mAdbPath;
    bool mAdbPathSet = false;
    QString mGroupSizes;
    QString mIterations;

    bool mUntitled = true;
    bool mDiffersFromFile = false;
    QString mTabName;
    QString mFileName;
    // How the file's lines end, so that a save keeps them.
    SourceLineEnds mLineEnds;
    QString mConsoleColour;
    QString mCodes[4];
    QString mConsoleOutput;
    std::vector<char> mProgramBinary;
    std::vector<char> mSpir32Binary;
    std::vector<char> mSpir64Binary;
    VNOptions mOptions;

    static int sUntitledCounter;
};

class RYXTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit RYXTabWidget(QWidget* parent);
    QTabBar* tabBar() const { return QTabWidget::tabBar(); }
    int getNumberOfTabs() const { return tabBar()->count(); }
    // The editor tab at `index`, or the current one; null when there is none.
    RYXTab* tabAt(int index) const;
    RYXTab* currentTab() const;

signals:
    // A tab was put in, by whatever command: its owner connects to its signals.
    void tabAdded(RYXTab* tab);

protected:
    void tabInserted(int index) override;
};

} // namespace Zavik::OpenCL::Tools
