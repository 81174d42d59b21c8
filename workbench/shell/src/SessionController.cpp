// SessionController.cpp - the session commands, the autosave and the crash restore of the main
// window, and the turning of an editor tab into a session record and back.
#include "shell/SessionController.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "arguments/KernelAnalyzerCache.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/UserFiles.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "options/OptionsDialog.h"
#include "shell/ApplicationSettings.h"
#include "shell/AutoSave.h"
#include "shell/EditorTabs.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/TabText.h"
#include "shell/VNSessionHandler.h"
#include "support/EventWait.h"
#include "support/SaveFileDialog.h"
#include "support/UserText.h"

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
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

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

SessionController::SessionController(RYXMainWindow& window, EditorTabs& tabs)
    : mWindow(window), mTabs(tabs), mFiles(std::make_unique<AutoSaveFiles>()) {
    // Made with the window: the options command follows the autosave switch on it whenever it is
    // chosen, also while the window is still being built (under the restore question).
    mAutoSaveTimer = new QTimer(&mWindow);
    mAutoSaveTimer->setInterval(AutoSaveIntervalMs());
    QObject::connect(mAutoSaveTimer, &QTimer::timeout, &mWindow, &RYXMainWindow::autoSaveSession);
}

SessionController::~SessionController() = default;

bool SessionController::performSaveSession(const QString& path) {
    QList<VNTabSession> records;
    for (const RYXTab* tab : mWindow.getAllTabs()) {
        records.append(CaptureTab(*tab));
    }
    const RYXTab* current = mWindow.currentEditorTab();
    const QString active = current != nullptr ? current->getTabName() : QString();
    // The tabs are taken as they are now; writing them (thousands of tabs, megabytes of code)
    // takes a while, off the window's thread.
    bool written = false;
    RunOnWorker([&] { written = VNSessionHandler(nullptr, path).SaveSession(records, active); });
    return written;
}

void SessionController::saveSession() {
    const QString name = AskFileToSave(
        &mWindow, RYXMainWindow::tr("Save Session"), loadLastUsedDirectory(), kSessionFilter,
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
        mWindow.showStatusMessage(QStringLiteral("Failed to autosave the session"));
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
    const QString path = QFileDialog::getOpenFileName(&mWindow, RYXMainWindow::tr("Load Session"),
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
        tab->setAdbPath(mWindow.adbPath());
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
    if (record.serverActive) {
        KernelAnalyzerFacade* panel = tab->analyzerPanel();
        Collect(errors, [&] {
            panel->kernelCache()->Update(record.cache);
            tab->refreshKernelAnalyzer();
            panel->setSelectedKernel(record.selectedKernel);
            panel->setPendingAssignments(record.varsByKernel);
        });
    }
    // A board whose server was not running when the session was saved, or does not come up now,
    // keeps the kernels and the bindings of the file until a server is up.
    if (record.analyzerCreated && !tab->analyzerPanel()->isServerActive() &&
        (!record.cache.isEmpty() || !record.varsByKernel.isEmpty())) {
        KernelAnalyzerFacade* panel = tab->analyzerPanel();
        Collect(errors, [&] {
            panel->restoreWithoutServer(record.cache, record.selectedKernel, record.varsByKernel);
        });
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

void SessionController::performLoadSession(const QString& path) {
    QList<VNTabSession> records;
    QString active;
    QString errors;
    VNOptions linkOptions;
    readSession(path, records, active, errors, linkOptions);
    // Commands that close tabs or end the window wait for the end of the load, which lets the
    // window take its events (repaints, timers, assistive tools) after each tab.
    const EventWait loading;
    // A session of more tabs than the window holds is refused as a whole, before any tab is made.
    const QString tooMany = tooManyTabs(path, records.size());
    if (!tooMany.isEmpty()) {
        mWindow.updateWindowTitle();
        showSessionLog(QStringLiteral("General:\n") + errors + tooMany);
        return;
    }
    const QList<RYXTab*> loaded = restoreTabs(records, active, errors);
    QString linkErrors;
    linkOptions.device = UsableDevice(linkOptions.device, linkErrors);
    if (!linkErrors.isEmpty()) {
        errors += QStringLiteral("Link options: ") + linkErrors;
    }
    QString log;
    if (!errors.isEmpty()) {
        log = QStringLiteral("General:\n") + errors;
    }
    mWindow.linkEditorTab()->setTabOptions(linkOptions);

    const int current = insertLoadedTabs(loaded, active, log);
    if (!loaded.isEmpty()) {
        mWindow.tabWidget()->setCurrentIndex(current);
    } else if (mWindow.tabWidget()->count() > 0) {
        mWindow.tabWidget()->setCurrentIndex(0);
    }
    mWindow.updateWindowTitle();
    mWindow.clearStatusMessage();
    // Every part of the log names what went wrong: it is shown whenever there is one.
    if (!log.isEmpty()) {
        showSessionLog(log);
    }
}

void SessionController::readSession(const QString& path, QList<VNTabSession>& records,
                                    QString& active, QString& errors, VNOptions& linkOptions) {
    QStringList openFiles;
    for (const RYXTab* tab : mWindow.getAllTabs()) {
        openFiles.append(tab->getFileName());
    }
    VNSessionHandler(&mWindow, path).LoadSession(records, openFiles, active, errors, linkOptions);
    // An untitled tab that holds no code of the user's (none, or a new tab's text) has nothing to
    // restore: loading one again and again (the window's first tab, saved with every session)
    // would add one more empty tab each time.
    records.removeIf(HoldsNoWork);
}

QString SessionController::tooManyTabs(const QString& path, qsizetype count) const {
    const int open = mWindow.tabWidget()->count();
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

QList<RYXTab*> SessionController::restoreTabs(const QList<VNTabSession>& records, QString& active,
                                              QString& errors) {
    QList<RYXTab*> loaded;
    // The names of the open tabs and of the session's tabs are taken: a tab whose name is taken
    // by another gets a free one.
    QStringList names = mTabs.tabNames();
    for (int i = 0; i < records.size(); ++i) {
        const VNTabSession& record = records[i];
        QStringList namesInUse = names;
        for (int later = i + 1; later < records.size(); ++later) {
            namesInUse.append(records[later].tabName);
        }
        QString tabErrors;
        RYXTab* tab = restoreTab(record, tabErrors, namesInUse);
        showProgress(QStringLiteral("Loading the session"), i + 1, records.size());
        // What making the tab's widgets posted (layouts, styles, the item views' layout timers)
        // is done now: left for later, each tab's widgets would go over the events and timers
        // of every tab made before, and a large session would take time that grows with the
        // square of its tabs.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!tabErrors.isEmpty()) {
            errors += record.tabName + QStringLiteral(": ") + tabErrors;
        }
        if (tab == nullptr) {
            continue;
        }
        loaded.append(tab);
        names.append(tab->getTabName());
        if (record.tabName == active) {
            active = tab->getTabName();
        }
    }
    return loaded;
}

int SessionController::insertLoadedTabs(const QList<RYXTab*>& loaded, const QString& active,
                                        QString& log) {
    RYXTabWidget* tabs = mWindow.tabWidget();
    VariableStore* variables = &mWindow.mVariables;
    int current = 0;
    // The tab bar lays out every tab it holds at each tab put in and at the close button it gives
    // it, and a shown tab widget lays out its bar once more: the work of a tab grows with the
    // tabs before it. Hidden meanwhile, the tab widget leaves that to the bar alone, and the
    // window takes its events after each tab, so that it never waits for more than one tab (all
    // the close buttons given at the end held it for seconds).
    const bool hidden = tabs->isHidden();
    tabs->hide();
    for (int i = 0; i < loaded.size(); ++i) {
        RYXTab* tab = loaded[i];
        const QString name = tab->getTabName();
        if (name == active) {
            current = i;
        }
        // With its mark: a text set after it would lay the bar out once more.
        tabs->insertTab(i, tab, QIcon(QStringLiteral(":images/code.png")),
                        name + (tab->isModifiedTab() ? QStringLiteral("*") : QString()));
        QString assignmentErrors;
        Collect(assignmentErrors, [&] { tab->setVariableLists(variables); });
        if (!assignmentErrors.isEmpty()) {
            log += name + QStringLiteral(":\n") + assignmentErrors;
        }
        tabs->setTabToolTip(i, tab->getFileName());
        QObject::connect(tab, qOverload<const QString&>(&RYXTab::codeEditorCursorPositionChanged),
                         &mWindow, &RYXMainWindow::updateCodeEditorCursorPosition);
        mTabs.watchFile(tab);
        showProgress(QStringLiteral("Opening the tabs of the session"), i + 1, loaded.size());
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    tabs->setHidden(hidden);
    return current;
}

void SessionController::showProgress(const QString& step, int done, int total) {
    constexpr int kEvery = 20;
    if (done % kEvery == 0 || done == total) {
        mWindow.showStatusMessage(
            QStringLiteral("%1: tab %2 of %3").arg(step).arg(done).arg(total));
    }
}

void SessionController::showSessionLog(const QString& log) {
    QDialog dialog(&mWindow);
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
    dialog.exec();
}

void SessionController::restoreOrStartSession() {
    // This window's own autosave is named and held first, so that no other window's start offers
    // it, and the window is whole before the question: its commands can be chosen while it is
    // asked (assistive tools reach the menus of a window not yet shown). Nothing is autosaved
    // before the answer.
    nameAutoSave();
    bool restored = false;
    if (mWindow.workbenchSettings().autoSave && !mAutoSavePath.isEmpty()) {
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
        mWindow.showWarning(QStringLiteral("Warning!"), QString::fromStdString(error.text()));
    }
    for (const FailedRestore& restore : failed) {
        mWindow.showWarning(QStringLiteral("Warning!"),
                            QStringLiteral("Restoring the session %1 ended the workbench at an "
                                           "earlier start. It is not offered again; the file "
                                           "is kept as %2.")
                                .arg(restore.path, restore.keptAs));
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
    mWindow.guarded([&] { performLoadSession(path); });
    unlink(mark.c_str());
    return true;
}

void SessionController::nameAutoSave() {
    try {
        mAutoSavePath = mFiles->start();
    } catch (const KitError& error) {
        mAutoSavePath.clear();
        mWindow.showWarning(QStringLiteral("Warning!"),
                            QString::fromStdString(error.text()) +
                                QStringLiteral("\nSessions are not autosaved."));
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
    if (mWindow.workbenchSettings().autoSave && !mAutoSaveTimer->isActive()) {
        mAutoSaveTimer->start(); // every minute (AutoSaveIntervalMs), as set at start
    } else if (!mWindow.workbenchSettings().autoSave && mAutoSaveTimer->isActive()) {
        mAutoSaveTimer->stop();
    }
}

void SessionController::endAutoSave() {
    mAutoSaveTimer->stop();
    mFiles->removeAll();
}

} // namespace Zavik::OpenCL::Tools
