// SessionController.h - the main window's sessions: saving the tabs to a session file and
// loading them back, the autosave of a run, and the offer to restore an autosave at a start
// after a run that did not end normally.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QStatusBar;
class QTimer;
class QWidget;

namespace Zavik::OpenCL::Tools {

class AutoSaveFiles;
class EditorTabs;
class RYXTab;
class RYXTabWidget;
class VariableStore;
struct VNOptions;
struct VNTabSession;
struct WorkbenchSettings;

class SessionController : public QObject {
    Q_OBJECT
public:
    // What the sessions work on, all the window's: the window is the parent of their boxes,
    // dialogs and tabs and of the autosave timer; loaded tabs go into `tabs` (watched through
    // `files`) and get `variables`, their cursor position goes to `cursorPosition`, and a load's
    // progress and an autosave's failure to `status`; tabs are made with the adb path of
    // `settings`, whose autosave switch the timer follows. `linkTab` gives the window's link tab,
    // made after the sessions (it takes the device the settings name, and the store's boxes
    // before it can already reach the commands).
    struct Parts {
        QWidget& window;
        RYXTabWidget& tabs;
        EditorTabs& files;
        VariableStore& variables;
        QLabel& cursorPosition;
        QStatusBar& status;
        const WorkbenchSettings& settings;
        std::function<RYXTab&()> linkTab;
    };

    explicit SessionController(const Parts& parts);
    ~SessionController();

    // The most tabs a loaded session may bring the window to: a session of more is refused
    // with its reason in the load log.
    static constexpr int kMaxTabs = 2000;

    // Writes every tab to the session file at `path`; false (the file as it was) when it could
    // not be written.
    bool performSaveSession(const QString& path);
    // Starts loading the session file at `path` and returns: the window's event loop makes its
    // tabs one a turn, so that the window answers all along, and tells in its status bar how far
    // the load has come. The tabs go in front of the open ones, and everything that could not be
    // restored is shown in one log at the end. Untitled tabs without code are left out. A
    // session that would bring the window to more than kMaxTabs tabs loads nothing and says why
    // in the log. Once the tabs are in, the panels whose servers ran when the session was saved
    // are asked to start theirs, one a turn; each keeps its kernel and bindings meanwhile.
    // `done` runs when the load is over (its log closed). A load asked for during another one
    // follows it.
    void performLoadSession(const QString& path, std::function<void()> done = {});
    // A load is under way (from its start to its log closed).
    bool loadUnderWay() const { return mLoad != nullptr; }
    // While a load makes its tabs: holds `command` (a command that closes tabs, ends the window
    // or saves the session) and gives true; the command runs once the tabs are in, unless
    // `context` is gone by then. False when no load makes tabs.
    bool holdWhileLoading(QObject* context, std::function<void()> command);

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

signals:
    // A load has put its tabs in and made one current: the views and the title follow it.
    void tabsLoaded();

private:
    // The link tab first, then every editor tab in tab-bar order.
    QList<const RYXTab*> allTabs() const;
    // The records of the tabs of the session file at `path` that have something to restore, the
    // name of its active tab, its link options, and what could not be read.
    void readSession(const QString& path, QList<VNTabSession>& records, QString& active,
                     QString& errors, VNOptions& linkOptions);
    // Why a session of `count` tabs is not loaded: with the open ones they would be more than
    // kMaxTabs. Empty when they are not.
    QString tooManyTabs(const QString& path, qsizetype count) const;
    class Load;
    // One step of the load, run by the event loop: a tab made, a panel asked to start its
    // server, or the end.
    void loadTurn();
    void scheduleLoadTurn();
    // Makes the tab of the load's next record (restoreTab) and puts it in after the tabs loaded
    // before it; what cannot be restored goes to the load's log, named by the tab.
    void loadNextTab();
    // The tabs are in: the link options, the current tab, and the commands held meanwhile.
    void finishLoadedTabs();
    // Asks the panel of a loaded tab whose server ran at the save to start one.
    void startLoadedPanel(const QPointer<RYXTab>& tab, const VNTabSession& record);
    // Before the loaded panels start their servers: adb is asked once about each device they
    // name, off the window's thread; the load's turns go on once it has answered. A device that
    // cannot be used is told once, in the load's log, and its tabs start nothing there.
    void checkLoadedDevices();
    // The log (when there is one), then the end of the load.
    void finishLoad();
    void endLoad();
    // A new tab holding what the session record keeps; what cannot be restored is appended to
    // errors, and the tab is made all the same, unless its code is more than a tab takes (then
    // none, and errors says why). A tab without its file takes the next free
    // untitled name when its own is one of `namesInUse`. No server is started: a panel keeps
    // the kernels and bindings of the record until one is up.
    RYXTab* restoreTab(const VNTabSession& record, QString& errors, const QStringList& namesInUse);
    // Puts a loaded tab at `index` of the tab widget; what its panels cannot take is added to
    // `log`.
    void insertLoadedTab(RYXTab* tab, int index, QString& log);
    // The log of a load, shown without waiting for it: `closed` runs once it is closed.
    void showSessionLog(const QString& log, const std::function<void()>& closed);
    // How far a load has come, in the status bar: every few tabs and at the last.
    void showProgress(const QString& step, int done, int total);
    // The restore question over the autosaves of gone windows; true when one was restored.
    bool offerRestore();
    // Names and holds this window's autosave file (none, told, without a trusted directory).
    void nameAutoSave();
    // From now on the window autosaves: the timer runs as the option says.
    void startAutoSave();

    QWidget& mWindow;
    RYXTabWidget& mTabWidget;
    EditorTabs& mTabs;
    VariableStore& mVariables;
    QLabel& mCursorPosition;
    QStatusBar& mStatus;
    const WorkbenchSettings& mSettings;
    std::function<RYXTab&()> mLinkTab;
    QTimer* mAutoSaveTimer = nullptr;
    QString mAutoSavePath;
    std::unique_ptr<AutoSaveFiles> mFiles;
    // A failed autosave is told once, until one succeeds again.
    bool mAutoSaveFailed = false;
    // Autosaves are written once the restore question (if any) is answered.
    bool mAutoSaveStarted = false;
    // An autosave is being written; another was asked for meanwhile.
    bool mAutoSaving = false;
    bool mAutoSaveAgain = false;
    // An autosave asked for while a load makes its tabs: written once they are in.
    bool mAutoSaveAfterLoad = false;

    // The load under way, if any.
    std::unique_ptr<Load> mLoad;
    struct HeldCommand {
        QPointer<QObject> context;
        std::function<void()> command;
    };
    // Commands held while a load makes its tabs; loads asked for during a load.
    std::vector<HeldCommand> mHeldWhileLoading;
    std::vector<std::function<void()>> mLoadsAfterLoad;
};

} // namespace Zavik::OpenCL::Tools
