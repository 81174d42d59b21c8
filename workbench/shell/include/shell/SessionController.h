// SessionController.h - the main window's sessions: saving the tabs to a session file and
// loading them back, the autosave of a run, and the offer to restore an autosave at a start
// after a run that did not end normally.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;

namespace Zavik::OpenCL::Tools {

class AutoSaveFiles;
class EditorTabs;
class RYXMainWindow;
class RYXTab;
struct VNOptions;
struct VNTabSession;

class SessionController {
public:
    SessionController(RYXMainWindow& window, EditorTabs& tabs);
    ~SessionController();

    // The most tabs a loaded session may bring the window to: a session of more is refused
    // with its reason in the load log.
    static constexpr int kMaxTabs = 2000;

    // Writes every tab to the session file at `path`; false (the file as it was) when it could
    // not be written.
    bool performSaveSession(const QString& path);
    // Loads the session file at `path`: its tabs go in front of the open ones, and everything
    // that could not be restored is shown in one log at the end. Untitled tabs without code are
    // left out. A session that would bring the window to more than kMaxTabs tabs loads nothing
    // and says why in the log. The window takes its events (without the user's input) after each
    // tab, and tells in its status bar how far the load has come; commands that close tabs or
    // end the window wait for the end of the load.
    void performLoadSession(const QString& path);

    void saveSession();
    void loadSession();
    void autoSaveSession();
    // At start: names and holds this window's autosave file; offers for restore the newest
    // autosaves with work in them of the windows that did not end normally and no longer run
    // (when autosave is on), else opens one untitled tab; then starts autosaving, no sooner.
    void restoreOrStartSession();
    // Starts or stops the autosave timer as the option now says.
    void followAutoSaveOption();
    // At the window's normal end: stops the timer and removes its autosave file, the autosave it
    // restored and those the user declined; only a window that did not end normally leaves them
    // behind, for the next start.
    void endAutoSave();

    QString autoSavePath() const { return mAutoSavePath; }
    QTimer* autoSaveTimer() const { return mAutoSaveTimer; }

private:
    // The records of the tabs of the session file at `path` that have something to restore, the
    // name of its active tab, its link options, and what could not be read.
    void readSession(const QString& path, QList<VNTabSession>& records, QString& active,
                     QString& errors, VNOptions& linkOptions);
    // Why a session of `count` tabs is not loaded: with the open ones they would be more than
    // kMaxTabs. Empty when they are not.
    QString tooManyTabs(const QString& path, qsizetype count) const;
    // A tab for each record, in order, where one can be made (restoreTab), the errors of each
    // named by its tab; `active` becomes the name the active tab got.
    QList<RYXTab*> restoreTabs(const QList<VNTabSession>& records, QString& active,
                               QString& errors);
    // A new tab holding what the session record keeps; what cannot be restored is appended to
    // errors, and the tab is made all the same, unless its code is more than a tab takes (then
    // none, and errors says why). A tab without its file takes the next free
    // untitled name when its own is one of `namesInUse`.
    RYXTab* restoreTab(const VNTabSession& record, QString& errors, const QStringList& namesInUse);
    // Puts the loaded tabs in front of the open ones; what their panels cannot take is added to
    // `log`. The index of the tab named `active` among them, else 0.
    int insertLoadedTabs(const QList<RYXTab*>& loaded, const QString& active, QString& log);
    void showSessionLog(const QString& log);
    // How far a load has come, in the status bar: every few tabs and at the last.
    void showProgress(const QString& step, int done, int total);
    // The restore question over the autosaves of gone windows; true when one was restored.
    bool offerRestore();
    // Names and holds this window's autosave file (none, told, without a trusted directory).
    void nameAutoSave();
    // From now on the window autosaves: the timer runs as the option says.
    void startAutoSave();

    RYXMainWindow& mWindow;
    EditorTabs& mTabs;
    QTimer* mAutoSaveTimer = nullptr;
    QString mAutoSavePath;
    std::unique_ptr<AutoSaveFiles> mFiles;
    // A failed autosave is told once, until one succeeds again.
    bool mAutoSaveFailed = false;
    // Autosaves are written once the restore question (if any) is answered.
    bool mAutoSaveStarted = false;
};

} // namespace Zavik::OpenCL::Tools
