// SessionController.cpp - the session commands, the autosave and the crash restore of the main
// window, and the turning of an editor tab into a session record and back.
#include "shell/SessionController.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "arguments/KernelAnalyzerCache.h"
#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/UserFiles.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "options/OptionsDialog.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/DeviceWork.h"
#include "shell/ApplicationSettings.h"
#include "shell/AutoSave.h"
#include "shell/EditorTabs.h"
#include "shell/RYXTab.h"
#include "shell/TabText.h"
#include "shell/VNSessionHandler.h"
#include "shell/VornakApplication.h"
#include "support/EventWait.h"
#include "support/SaveFileDialog.h"
#include "support/UserText.h"
#include "variables/VariableStore.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kSessionFilter = QStringLiteral("Vornak Session (*.vnses)");

// What the session file keeps of one tab.
VNTabSession CaptureTab(const RYXTab& tab) {
    VNTabSession record;
    record.tabName = tab.getTabName();
    record.fileName = tab.getFileName();
    record.code = tab.getTabSource();
    record.untitled = tab.isUntitledTab();
    tab.getTabOptions(record.options);
    record.analyzerCreated = tab.analyzerCreated;
    if (tab.analyzerCreated) {
        // Created means made.
        const KernelAnalyzerFacade* panel = tab.madeAnalyzerPanel();
        record.facadeVisible = tab.analyzerShown;
        record.serverActive = panel->isServerActive();
        record.selectedKernel = panel->selectedKernelText();
        record.cache = panel->kernelCache()->CacheText();
        record.varsByKernel = panel->getAssignedVariablesByKernels();
    }
    record.groupSizes = tab.groupSizesText();
    record.iterations = tab.iterationsText();
    return record;
}

// A session's device when it is one, else the CPU, with a line in `errors` that says so.
int UsableDevice(int device, QString& errors) {
    if (IsKnownDevice(device)) {
        return device;
    }
    errors += QStringLiteral("Device %1 does not exist: the CPU device is used.\n").arg(device);
    return DEVICE_CPU;
}

// The options of a session's tab with a device that exists and a port range the server can take
// a port from, checked as the options dialog checks it. A port the session does not hold (0) is a
// new tab's; a range given the wrong way round is turned, and one that still holds no port
// becomes a new tab's range: what was wrong and what is used go to `errors`.
VNOptions UsableOptions(const VNOptions& stored, QString& errors) {
    VNOptions options = stored;
    options.device = UsableDevice(options.device, errors);
    if (options.minPort == 0) {
        options.minPort = VNOptions().minPort;
    }
    if (options.maxPort == 0) {
        options.maxPort = VNOptions().maxPort;
    }
    const QString problem = OptionsDialog::portRangeProblem(options.minPort, options.maxPort);
    if (problem.isEmpty()) {
        return options;
    }
    if (OptionsDialog::portRangeProblem(options.maxPort, options.minPort).isEmpty()) {
        std::swap(options.minPort, options.maxPort);
    } else {
        options.minPort = VNOptions().minPort;
        options.maxPort = VNOptions().maxPort;
    }
    errors +=
        problem +
        QStringLiteral(" The ports %1 to %2 are used.\n").arg(options.minPort).arg(options.maxPort);
    return options;
}

// Whether a session's tab holds nothing of the user's to restore: an untitled tab without code of
// its own (none, or a new tab's text) and without a board.
bool HoldsNoWork(const VNTabSession& record) {
    return record.untitled && (record.code.isEmpty() || record.code == RYXTab::newTabText()) &&
           !record.facadeVisible && !record.serverActive;
}

// The names of the tabs with work in the session file at `path`; none when it holds no such tab
// and was read whole, or is empty.
std::optional<QStringList> TabsWithWork(const QString& path) {
    if (QFileInfo(path).size() == 0) {
        return std::nullopt;
    }
    QList<VNTabSession> records;
    QString active;
    QString errors;
    VNOptions link;
    VNSessionHandler(nullptr, path).LoadSession(records, {}, active, errors, link);
    QStringList names;
    for (const VNTabSession& record : records) {
        if (!HoldsNoWork(record)) {
            names << record.tabName;
        }
    }
    if (names.isEmpty() && errors.isEmpty()) {
        return std::nullopt;
    }
    return names;
}

// How the restore question shows an autosave: when it was written, the tabs it holds (a few of
// them, and how many more) and its file, which tells two alike apart.
QString DescribeCandidate(const RestoreCandidate& candidate) {
    // Long enough to tell sessions apart, short enough for the question to fit a screen.
    constexpr int kNamed = 4;
    constexpr int kLongest = 100;
    QString tabs = candidate.tabNames.mid(0, kNamed).join(QStringLiteral(", "));
    if (tabs.size() > kLongest) {
        tabs = tabs.left(kLongest - 3) + QStringLiteral("...");
    }
    if (candidate.tabNames.size() > kNamed) {
        tabs += QStringLiteral(" and %1 more").arg(candidate.tabNames.size() - kNamed);
    }
    if (tabs.isEmpty()) {
        tabs = QStringLiteral("no tab that can be read");
    }
    return QStringLiteral("%1: %2 (%3)")
        .arg(candidate.written.toString(Qt::TextDate), tabs, QFileInfo(candidate.path).fileName());
}

// Runs one restoring step; a text it throws goes to `errors` with a line break.
template <typename Step> bool Collect(QString& errors, Step step) {
    try {
        step();
        return true;
    } catch (const KitError& error) {
        errors += QString::fromStdString(error.text()) + "\n";
    } catch (const std::exception& error) {
        errors += UserText(error.what()) + "\n";
    }
    return false;
}

} // namespace

// What a load under way holds between its turns. Its queued turns and the log's end are
// connected to it: they go with it.
class SessionController::Load : public QObject {
public:
    explicit Load(QObject* parent) : QObject(parent) {}

    std::function<void()> done;
    QList<VNTabSession> records;
    // The stored name of the active tab, and the tab that carries it now.
    QString active;
    QPointer<RYXTab> activeTab;
    // The link options of the file.
    VNOptions linkOptions;
    // The session holds more tabs than the window takes: no tab is made.
    bool refused = false;
    // What could not be read or restored ("General"), and what the panels could not take, named
    // by their tabs.
    QString errors;
    QString panelLog;
    // The names taken: the open tabs' and those of the tabs loaded so far.
    QStringList names;
    int nextRecord = 0;
    int inserted = 0;
    bool tabsWereHidden = false;
    bool makingTabs = true;
    // The loaded tabs whose panels are to start their servers, with the record of each.
    QList<QPair<QPointer<RYXTab>, int>> starts;
    int nextStart = 0;
    // The devices (adb program, serial) those panels name: asked about once, before the starts;
    // why each one that cannot be used cannot, and the tabs that start nothing on it.
    bool devicesChecked = false;
    std::map<std::pair<std::string, std::string>, std::string> unusableDevices;
    std::map<std::string, QStringList> tabsLeft;
};

SessionController::SessionController(const Parts& parts)
    : mWindow(parts.window), mTabWidget(parts.tabs), mTabs(parts.files),
      mVariables(parts.variables), mCursorPosition(parts.cursorPosition), mStatus(parts.status),
      mSettings(parts.settings), mLinkTab(parts.linkTab),
      mFiles(std::make_unique<AutoSaveFiles>()) {
    // Made with the window: the options command follows the autosave switch on it whenever it is
    // chosen, also while the window is still being built (under the restore question).
    mAutoSaveTimer = new QTimer(&mWindow);
    mAutoSaveTimer->setInterval(AutoSaveIntervalMs());
    connect(mAutoSaveTimer, &QTimer::timeout, this, &SessionController::autoSaveSession);
}

SessionController::~SessionController() {
    // A window that goes during a load has ended it.
    if (mLoad != nullptr && mLoad->done) {
        mLoad->done();
    }
}

QList<const RYXTab*> SessionController::allTabs() const {
    QList<const RYXTab*> tabs{&mLinkTab()};
    for (int i = 0; i < mTabWidget.count(); ++i) {
        if (const RYXTab* tab = mTabWidget.tabAt(i)) {
            tabs.append(tab);
        }
    }
    return tabs;
}

bool SessionController::performSaveSession(const QString& path) {
    QList<VNTabSession> records;
    for (const RYXTab* tab : allTabs()) {
        records.append(CaptureTab(*tab));
    }
    const RYXTab* current = mTabWidget.currentTab();
    const QString active = current != nullptr ? current->getTabName() : QString();
    // The tabs are taken as they are now; writing them (thousands of tabs, megabytes of code)
    // takes a while, off the window's thread.
    bool written = false;
    RunOnWorker([&] { written = VNSessionHandler(nullptr, path).SaveSession(records, active); });
    return written;
}

void SessionController::saveSession() {
    // The session is the whole of the tabs: a save waits for those a load still makes.
    if (holdWhileLoading(&mWindow, [this] { saveSession(); })) {
        return;
    }
    const QString name = AskFileToSave(
        &mWindow, QObject::tr("Save Session"), loadLastUsedDirectory(), kSessionFilter,
        [](const QString& chosen) { return WithExtension(chosen, QStringLiteral(".vnses")); });
    if (name.isEmpty()) {
        return;
    }
    saveLastUsedDirectoryOf(name);
    if (!performSaveSession(name)) {
        QMessageBox::critical(&mWindow, QStringLiteral("Error!"),
                              QStringLiteral("Failed to save the session to ") + name +
                                  QStringLiteral("\nThe file was left as it was."),
                              QMessageBox::Ok);
    }
    autoSaveSession();
}

void SessionController::autoSaveSession() {
    // Without a trusted temporary directory there is no autosave file (the user was told at
    // start); a failed write is told once, until a write succeeds again. Nothing is written
    // before the restore question is answered: a window killed while it asks would leave a file
    // that passes for newer work than the one it offered.
    if (mAutoSavePath.isEmpty() || !mAutoSaveStarted) {
        return;
    }
    // A load that still makes its tabs would leave most of them out of the file.
    if (mLoad != nullptr && mLoad->makingTabs) {
        mAutoSaveAfterLoad = true;
        return;
    }
    // An autosave asked for while one is written (the timer and the panels get their turn
    // meanwhile) follows it, with the tabs as they are then: two writers of one file would
    // spoil it.
    if (mAutoSaving) {
        mAutoSaveAgain = true;
        return;
    }
    mAutoSaving = true;
    do {
        mAutoSaveAgain = false;
        // Nothing but the window's own file is written: a link left at its name would lead the
        // write elsewhere. The file is the user's alone once written.
        const std::string own = QFile::encodeName(mAutoSavePath).toStdString();
        if (RemoveForeignEntry(own) && performSaveSession(mAutoSavePath)) {
            const int written = OpenUserFile(own, O_RDONLY, ForeignEntry::Remove);
            if (written >= 0) {
                close(written);
            }
            mAutoSaveFailed = false;
            mFiles->ownWritten();
            continue;
        }
        mStatus.showMessage(QStringLiteral("Failed to autosave the session"));
        if (!mAutoSaveFailed) {
            mAutoSaveFailed = true;
            QMessageBox::warning(&mWindow, QStringLiteral("Warning!"),
                                 QStringLiteral("Failed to autosave the session to ") +
                                     mAutoSavePath,
                                 QMessageBox::Ok);
        }
    } while (mAutoSaveAgain);
    mAutoSaving = false;
}

void SessionController::loadSession() {
    const QString path = QFileDialog::getOpenFileName(&mWindow, QObject::tr("Load Session"),
                                                      loadLastUsedDirectory(), kSessionFilter);
    if (path.isEmpty()) {
        return;
    }
    saveLastUsedDirectoryOf(path);
    performLoadSession(path);
}

RYXTab* SessionController::restoreTab(const VNTabSession& record, QString& errors,
                                      const QStringList& namesInUse) {
    // Code the editor cannot take is refused before a tab is made for it: laying it out could
    // take the window minutes or crash it.
    const QString tooLarge = TabTextProblem(record.code);
    if (!tooLarge.isEmpty()) {
        errors += QStringLiteral("The tab is not restored. ") + tooLarge + QStringLiteral(".\n");
        return nullptr;
    }
    const VNOptions options = UsableOptions(record.options, errors);
    auto* tab = new RYXTab(&mWindow, static_cast<E_DeviceOptions>(options.device));
    {
        // Neither the modified mark nor the panels hear of the text put in here.
        const QSignalBlocker blocker(tab->editor()->document());
        tab->setTabOptions(options);
        tab->setAdbPath(mSettings.adb());
        if (record.untitled) {
            tab->newFile(&mWindow, record.tabName, namesInUse);
        } else if (!QFileInfo(record.fileName).isFile() ||
                   !tab->open(&mWindow, record.fileName, false)) {
            // Only a plain file is read: a session naming a device or a pipe must not make the
            // window read for ever. The stored code stands in for it (and for a file that
            // cannot be read) under its name.
            errors += QStringLiteral("Could not open file '") + record.fileName +
                      QStringLiteral("' of the session\n");
            tab->newFile(&mWindow, record.tabName, namesInUse);
        }
        if (tab->getTabSource() != record.code) {
            tab->editor()->setPlainText(record.code);
            tab->documentWasModified();
            tab->markModified();
        }
    }
    // A board that was neither shown nor serving and holds no kernels is not made: the tab keeps
    // its sizes.
    if (record.analyzerCreated) {
        tab->createKernelAnalyzer();
    }
    // A board keeps the kernels and the bindings of the file until a server is up: one whose
    // server ran at the save is asked to start one once the tabs are in (startLoadedPanel). A
    // kept kernel list is what the bindings go to; without one, a running server's bindings wait
    // for the list its server gives.
    if (record.analyzerCreated &&
        (!record.cache.isEmpty() || (!record.serverActive && !record.varsByKernel.isEmpty()))) {
        KernelAnalyzerFacade* panel = tab->analyzerPanel();
        QString cacheErrors;
        Collect(cacheErrors, [&] {
            panel->restoreWithoutServer(record.cache, record.selectedKernel, record.varsByKernel);
        });
        // A server that is to start gives the kernel list a kept one that cannot be read lacks.
        if (!record.serverActive) {
            errors += cacheErrors;
        }
    }
    Collect(errors, [&] { tab->setGroupSizesText(record.groupSizes); });
    tab->setIterationsText(record.iterations);
    if (tab->madeAnalyzerPanel() != nullptr) {
        tab->analyzerPanel()->setVisible(record.facadeVisible);
    }
    tab->analyzerShown = record.facadeVisible;
    tab->editor()->setAnalyzerActive(record.facadeVisible);
    return tab;
}

void SessionController::performLoadSession(const QString& path, std::function<void()> done) {
    // One load at a time: the next one takes up the tabs as the first one left them.
    if (mLoad != nullptr) {
        mLoadsAfterLoad.emplace_back([this, path, done] { performLoadSession(path, done); });
        return;
    }
    mLoad = std::make_unique<Load>(&mWindow);
    mLoad->done = std::move(done);
    readSession(path, mLoad->records, mLoad->active, mLoad->errors, mLoad->linkOptions);
    // A session of more tabs than the window holds is refused as a whole, before any tab is made.
    const QString tooMany = tooManyTabs(path, mLoad->records.size());
    if (!tooMany.isEmpty()) {
        mLoad->errors += tooMany;
        mLoad->records.clear();
        mLoad->refused = true;
    }
    mLoad->names = mTabs.tabNames();
    // The tab bar lays out every tab it holds at each tab put in and at the close button it gives
    // it, and a shown tab widget lays out its bar once more: the work of a tab grows with the
    // tabs before it. Hidden while the tabs are made, the tab widget leaves that to the bar
    // alone, and the window takes its events after each tab, so that it never waits for more
    // than one tab (all the close buttons given at the end held it for seconds).
    mLoad->tabsWereHidden = mTabWidget.isHidden();
    if (!mLoad->records.isEmpty()) {
        mTabWidget.hide();
    }
    scheduleLoadTurn();
}

bool SessionController::holdWhileLoading(QObject* context, std::function<void()> command) {
    if (mLoad == nullptr || !mLoad->makingTabs) {
        return false;
    }
    mHeldWhileLoading.push_back(HeldCommand{context, std::move(command)});
    return true;
}

void SessionController::scheduleLoadTurn() {
    // A turn of its own: what the window has to do (input, repaints, assistive tools' questions,
    // timers) comes in between.
    QTimer::singleShot(0, mLoad.get(), [this] { loadTurn(); });
}

void SessionController::loadTurn() {
    // Nothing of the load runs inside another command's wait for its server: that command's frame
    // is still on the stack, and the load takes up again once the wait is over.
    if (mLoad == nullptr || HoldDuringEventWait(mLoad.get(), [this] { loadTurn(); })) {
        return;
    }
    Load& load = *mLoad;
    if (load.makingTabs) {
        if (load.nextRecord < load.records.size()) {
            VornakApplication::runGuarded([this] { loadNextTab(); });
        } else {
            finishLoadedTabs();
        }
        scheduleLoadTurn();
        return;
    }
    if (load.nextStart < load.starts.size() && !load.devicesChecked) {
        checkLoadedDevices();
        return;
    }
    if (load.nextStart < load.starts.size()) {
        const QPointer<RYXTab> tab = load.starts[load.nextStart].first;
        const VNTabSession record = load.records[load.starts[load.nextStart].second];
        ++load.nextStart;
        VornakApplication::runGuarded([this, &tab, &record] { startLoadedPanel(tab, record); });
        scheduleLoadTurn();
        return;
    }
    finishLoad();
}

void SessionController::loadNextTab() {
    Load& load = *mLoad;
    const int i = load.nextRecord++;
    const VNTabSession& record = load.records[i];
    // The names of the open tabs and of the session's tabs are taken: a tab whose name is taken
    // by another gets a free one.
    QStringList namesInUse = load.names;
    for (int later = i + 1; later < load.records.size(); ++later) {
        namesInUse.append(load.records[later].tabName);
    }
    QString tabErrors;
    RYXTab* tab = restoreTab(record, tabErrors, namesInUse);
    if (!tabErrors.isEmpty()) {
        load.errors += record.tabName + QStringLiteral(": ") + tabErrors;
    }
    showProgress(QStringLiteral("Loading the session"), i + 1, load.records.size());
    if (tab == nullptr) {
        return;
    }
    load.names.append(tab->getTabName());
    if (record.tabName == load.active) {
        load.activeTab = tab;
    }
    insertLoadedTab(tab, load.inserted++, load.panelLog);
    if (record.serverActive) {
        load.starts.append({QPointer<RYXTab>(tab), i});
    }
}

void SessionController::insertLoadedTab(RYXTab* tab, int index, QString& log) {
    const QString name = tab->getTabName();
    {
        // With its mark: a text set after it would lay the bar out once more. The window shows
        // (and its title names) the current tab once all are in.
        const QSignalBlocker quiet(mTabWidget);
        mTabWidget.insertTab(index, tab, QIcon(QStringLiteral(":images/code.png")),
                             name + (tab->isModifiedTab() ? QStringLiteral("*") : QString()));
    }
    QString assignmentErrors;
    Collect(assignmentErrors, [&] { tab->setVariableLists(&mVariables); });
    if (!assignmentErrors.isEmpty()) {
        log += name + QStringLiteral(":\n") + assignmentErrors;
    }
    mTabWidget.setTabToolTip(index, tab->getFileName());
    QObject::connect(tab, qOverload<const QString&>(&RYXTab::codeEditorCursorPositionChanged),
                     &mCursorPosition, &QLabel::setText);
    mTabs.watchFile(tab);
}

void SessionController::finishLoadedTabs() {
    Load& load = *mLoad;
    load.makingTabs = false;
    if (!load.refused) {
        QString linkErrors;
        load.linkOptions.device = UsableDevice(load.linkOptions.device, linkErrors);
        if (!linkErrors.isEmpty()) {
            load.errors += QStringLiteral("Link options: ") + linkErrors;
        }
        mLinkTab().setTabOptions(load.linkOptions);
        // The stored active tab is shown; the first loaded one when none carries its name, the
        // first open one when nothing was loaded.
        if (load.activeTab != nullptr) {
            mTabWidget.setCurrentWidget(load.activeTab);
        } else if (mTabWidget.count() > 0) {
            mTabWidget.setCurrentIndex(0);
        }
    }
    mTabWidget.setHidden(load.tabsWereHidden);
    emit tabsLoaded();
    mStatus.clearMessage();
    // The commands chosen meanwhile, in their order, each in a turn of its own.
    std::vector<HeldCommand> held;
    held.swap(mHeldWhileLoading);
    for (HeldCommand& entry : held) {
        if (!entry.context.isNull()) {
            QMetaObject::invokeMethod(entry.context.data(), std::move(entry.command),
                                      Qt::QueuedConnection);
        }
    }
    if (mAutoSaveAfterLoad) {
        mAutoSaveAfterLoad = false;
        QMetaObject::invokeMethod(
            &mWindow, [this] { autoSaveSession(); }, Qt::QueuedConnection);
    }
}

void SessionController::checkLoadedDevices() {
    Load& load = *mLoad;
    load.devicesChecked = true;
    std::set<std::pair<std::string, std::string>> devices;
    for (const auto& start : load.starts) {
        if (start.first.isNull()) {
            continue;
        }
        const AnalyzerConnection& connection = start.first->analyzerPanel()->connection();
        if (connection.client().device().remote()) {
            devices.insert({UserBytes(connection.client().device().adbPath()),
                            UserBytes(connection.client().device().serial())});
        }
    }
    if (devices.empty()) {
        scheduleLoadTurn();
        return;
    }
    auto unusable = std::make_shared<std::map<std::pair<std::string, std::string>, std::string>>();
    RunDeviceWork(
        mLoad.get(), kDeviceWorkLimitMs,
        [devices, unusable] {
            for (const auto& [adb, serial] : devices) {
                if (!CheckRemoteDeviceIsOnline(QString::fromStdString(serial),
                                               QString::fromStdString(adb))) {
                    (*unusable)[{adb, serial}] = DescribeUnusableDevice(adb, serial);
                }
            }
        },
        [this, unusable] {
            mLoad->unusableDevices = *unusable;
            scheduleLoadTurn();
        });
}

void SessionController::startLoadedPanel(const QPointer<RYXTab>& tab, const VNTabSession& record) {
    // A tab closed since it was loaded has nothing to start.
    if (tab.isNull()) {
        return;
    }
    KernelAnalyzerFacade* panel = tab->analyzerPanel();
    const QString name = tab->getTabName();
    // Nor has one whose server the user started meanwhile.
    if (panel->isServerActive()) {
        return;
    }
    QString errors;
    QString assignmentErrors;
    // A device that cannot be used has been told once for the load: the tab keeps what the
    // session had without a server, until the user refreshes it.
    const AnalyzerConnection& connection = panel->connection();
    const auto unusable =
        mLoad->unusableDevices.find({UserBytes(connection.client().device().adbPath()),
                                     UserBytes(connection.client().device().serial())});
    if (connection.client().device().remote() && unusable != mLoad->unusableDevices.end()) {
        if (panel->kernelCache()->KernelCount() == 0) {
            Collect(assignmentErrors, [&] {
                panel->restoreWithoutServer(record.cache, record.selectedKernel,
                                            record.varsByKernel);
            });
        }
        mLoad->tabsLeft[unusable->second].append(name);
    } else if (panel->kernelCache()->KernelCount() > 0) {
        // The panel holds the kernels and the bindings: the server it starts is given them.
        Collect(errors, [&] { tab->refreshKernelAnalyzer(); });
    } else {
        // Nothing to bind to before the server gives its kernel list.
        Collect(errors, [&] {
            tab->refreshKernelAnalyzer();
            // A box of the refresh lets the user close the tab meanwhile.
            if (tab.isNull()) {
                return;
            }
            // The server starts without the window waiting for it: the kernel and the bindings
            // given now wait for the kernel list it gives. A refresh that ended at once did not
            // start one.
            if (!panel->isServerActive() && !panel->isBusy()) {
                panel->restoreWithoutServer(record.cache, record.selectedKernel,
                                            record.varsByKernel);
                return;
            }
            panel->setSelectedKernel(record.selectedKernel);
            panel->setPendingAssignments(record.varsByKernel);
        });
        if (!tab.isNull()) {
            Collect(assignmentErrors, [&] { panel->setAssignedVariablesByKernels(); });
        }
    }
    if (!errors.isEmpty()) {
        mLoad->errors += record.tabName + QStringLiteral(": ") + errors;
    }
    if (!assignmentErrors.isEmpty()) {
        mLoad->panelLog += name + QStringLiteral(":\n") + assignmentErrors;
    }
}

void SessionController::finishLoad() {
    Load& load = *mLoad;
    for (const auto& [cause, tabs] : load.tabsLeft) {
        load.errors += UserText(cause) + QStringLiteral("\nNo server was started there for ") +
                       tabs.join(QStringLiteral(", ")) + QStringLiteral(".\n");
    }
    QString log;
    if (!load.errors.isEmpty()) {
        log = QStringLiteral("General:\n") + load.errors;
    }
    log += load.panelLog;
    // Every part of the log names what went wrong: it is shown whenever there is one, and the
    // load is over once it is closed.
    if (log.isEmpty()) {
        endLoad();
        return;
    }
    showSessionLog(log, [this] { endLoad(); });
}

void SessionController::endLoad() {
    // The load's own turn may be what runs this: it goes once the turn is over.
    Load* load = mLoad.release();
    load->deleteLater();
    if (load->done) {
        load->done();
    }
    std::vector<std::function<void()>> next;
    next.swap(mLoadsAfterLoad);
    for (std::function<void()>& loadNext : next) {
        QMetaObject::invokeMethod(&mWindow, std::move(loadNext), Qt::QueuedConnection);
    }
}

void SessionController::readSession(const QString& path, QList<VNTabSession>& records,
                                    QString& active, QString& errors, VNOptions& linkOptions) {
    QStringList openFiles;
    for (const RYXTab* tab : allTabs()) {
        openFiles.append(tab->getFileName());
    }
    VNSessionHandler(&mWindow, path).LoadSession(records, openFiles, active, errors, linkOptions);
    // An untitled tab that holds no code of the user's (none, or a new tab's text) has nothing to
    // restore: loading one again and again (the window's first tab, saved with every session)
    // would add one more empty tab each time.
    records.removeIf(HoldsNoWork);
}

QString SessionController::tooManyTabs(const QString& path, qsizetype count) const {
    const int open = mTabWidget.count();
    if (count <= kMaxTabs - open) {
        return QString();
    }
    return QStringLiteral("The session file %1 holds %2 tabs, ").arg(path).arg(count) +
           (open > 0 ? QStringLiteral("and %1 %2 open: together ")
                           .arg(open)
                           .arg(open == 1 ? QStringLiteral("tab is") : QStringLiteral("tabs are"))
                     : QString()) +
           QStringLiteral("more than the %1 tabs the workbench holds. No tab was loaded.\n")
               .arg(kMaxTabs);
}

void SessionController::showProgress(const QString& step, int done, int total) {
    constexpr int kEvery = 20;
    if (done % kEvery == 0 || done == total) {
        mStatus.showMessage(QStringLiteral("%1: tab %2 of %3").arg(step).arg(done).arg(total));
    }
}

void SessionController::showSessionLog(const QString& log, const std::function<void()>& closed) {
    // Shown without a loop of its own: the window's loop serves it, and the load ends when it
    // closes (with the load, should the window go first).
    auto* box = new QDialog(&mWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, mLoad.get(), [closed] { closed(); });
    QDialog& dialog = *box;
    dialog.setWindowTitle(QStringLiteral("Load session Log"));
    dialog.resize(500, 500);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(
        QStringLiteral("Please note, some errors occured while loading the session:"), &dialog);
    layout->addWidget(label);
    auto* text = new QTextEdit(&dialog);
    text->setPlainText(log);
    text->setReadOnly(true);
    // The log is named by the label above it, for a screen reader as for the eye.
    label->setBuddy(text);
    text->setAccessibleName(label->text());
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setFixedWidth(80);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    dialog.show();
}

void SessionController::restoreOrStartSession() {
    // This window's own autosave is named and held first, so that no other window's start offers
    // it, and the window is whole before the question: its commands can be chosen while it is
    // asked (assistive tools reach the menus of a window not yet shown). Nothing is autosaved
    // before the answer.
    nameAutoSave();
    bool restored = false;
    if (mSettings.autoSave && !mAutoSavePath.isEmpty()) {
        // Closing commands chosen meanwhile wait for the answer: the restore goes on in this
        // window.
        const EventWait asking;
        restored = offerRestore();
    }
    if (!restored) {
        mTabs.newFile();
    }
    startAutoSave();
}

bool SessionController::offerRestore() {
    QList<RestoreCandidate> candidates;
    QList<FailedRestore> failed;
    try {
        candidates = mFiles->takeAbandoned(TabsWithWork, failed);
    } catch (const KitError& error) {
        QMessageBox::warning(&mWindow, QStringLiteral("Warning!"),
                             QString::fromStdString(error.text()), QMessageBox::Ok);
    }
    for (const FailedRestore& restore : failed) {
        QMessageBox::warning(&mWindow, QStringLiteral("Warning!"),
                             QStringLiteral("Restoring the session %1 ended the workbench at an "
                                            "earlier start. It is not offered again; the file "
                                            "is kept as %2.")
                                 .arg(restore.path, restore.keptAs),
                             QMessageBox::Ok);
    }
    if (candidates.isEmpty()) {
        return false;
    }
    QStringList items;
    for (const RestoreCandidate& candidate : candidates) {
        items << DescribeCandidate(candidate);
    }
    bool accepted = false;
    const QString chosen = QInputDialog::getItem(
        &mWindow, QStringLiteral("Restore Last Session"),
        QStringLiteral("The last session did not exit successfully.\nRestore last session?"), items,
        0, false, &accepted, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    const qsizetype index = items.indexOf(chosen);
    if (!accepted || index < 0) {
        mFiles->answered(QString());
        return false;
    }
    // A restore that ends the workbench leaves its mark, so that the next start does not offer
    // the same file again. Errors are reported per entry in the load log; the window opens
    // regardless.
    const QString path = candidates.at(index).path;
    const std::string mark = QFile::encodeName(RestoreMarkPath(path)).toStdString();
    const int marked = OpenUserFile(mark, O_WRONLY | O_CREAT | O_TRUNC, ForeignEntry::Remove);
    if (marked >= 0) {
        close(marked);
    }
    mFiles->answered(path);
    VornakApplication::runGuarded(
        [&] { performLoadSession(path, [mark] { unlink(mark.c_str()); }); });
    return true;
}

void SessionController::nameAutoSave() {
    try {
        mAutoSavePath = mFiles->start();
    } catch (const KitError& error) {
        mAutoSavePath.clear();
        QMessageBox::warning(&mWindow, QStringLiteral("Warning!"),
                             QString::fromStdString(error.text()) +
                                 QStringLiteral("\nSessions are not autosaved."),
                             QMessageBox::Ok);
    }
}

void SessionController::startAutoSave() {
    mAutoSaveStarted = true;
    followAutoSaveOption();
}

void SessionController::followAutoSaveOption() {
    if (!mAutoSaveStarted) {
        return; // started once the restore question is answered
    }
    if (mSettings.autoSave && !mAutoSaveTimer->isActive()) {
        mAutoSaveTimer->start(); // every minute (AutoSaveIntervalMs), as set at start
    } else if (!mSettings.autoSave && mAutoSaveTimer->isActive()) {
        mAutoSaveTimer->stop();
    }
}

void SessionController::endAutoSave() {
    mAutoSaveTimer->stop();
    mFiles->removeAll();
}

} // namespace Zavik::OpenCL::Tools
