// The analysis panel's exchanges with its server: the kernel list and the chosen kernel, and the
// run: the checks before it, the calls that set the server up, the arguments, and the unwaited
// start whose replies end in the results.
#include "analysis/AnalyzerPanelController.h"

#include "analysis/AnalysisResultsView.h"
#include "analysis/AnalyzerPanelView.h"
#include "arguments/ArgumentEditors.h"
#include "arguments/ArgumentUpload.h"
#include "arguments/KernelArgumentTable.h"
#include "support/UserText.h"

#include "arguments/KernelAnalyzerCache.h"
#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "protocol/Frames.h"
#include "serverclient/BuildReply.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/DeviceWork.h"
#include "support/WaitCursor.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <exception>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kPleaseSelect = QStringLiteral("--Please Select--");
const QString kAutoLocal = QStringLiteral("AutoLocalGroupSizeTest");

// The bytes of `result` up to its first NUL.
QString replyText(const std::vector<char>& result) {
    const auto end = std::find(result.begin(), result.end(), '\0');
    return UserText(std::string(result.begin(), end));
}

void restoreCursor() {
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
}

} // namespace

AnalyzerPanelController::AnalyzerPanelController(
    QWidget* panel, PanelHooks& boxes, AnalyzerPanelView& view, AnalyzerConnection& connection,
    KernelAnalyzerCache& cache, KernelArgumentTable& argumentTable, AnalysisResultsView& results)
    : mBoxes(boxes), mView(view), mConnection(connection), mCache(cache),
      mArgumentTable(argumentTable), mResults(results),
      mArguments(std::make_unique<ArgumentUpload>(panel, connection.client())) {
    // Closing the progress window (its close button, Escape) stops the run.
    QProgressDialog* progress = mView.progressDialog();
    connect(progress, &QProgressDialog::canceled, this, &AnalyzerPanelController::stopRun);
    connect(progress, &QDialog::rejected, this, &AnalyzerPanelController::stopRun);
}

AnalyzerPanelController::~AnalyzerPanelController() = default;

void AnalyzerPanelController::close() {
    mRun.set(PanelRun::State::Closing);
    // A server still starting goes with the panel; nothing of its start comes back.
    mConnection.client().server().cancelStart();
    // The server of a run is asked to end before the run's connection goes, as a stop asks it:
    // its client leaving first would end it on a lost client instead.
    if (mAnalysisMessenger != nullptr && mAnalysisMessenger->isRunning()) {
        mConnection.sendAbortMessage();
    }
    // A worker still preparing an argument ends first: it reads the variables.
    mArguments->abandon();
    delete mAnalysisMessenger.data();
    // An unbinding, a kernel list or a kernel choice under way ends here; nothing of it comes
    // back (the continuations go with their connection).
    mUnbinding.reset();
    mExchange.reset();
    mUnsetRows.clear();
    mRunPingHold.reset();
    mRefreshPingHold.reset();
    mRefreshCursor.reset();
    mRun.dropAll();
    // The headers a listing staged on a device are its to remove, however it ended.
    removeIncludesFromDevice();
}

void AnalyzerPanelController::setBuildInputs(E_DeviceOptions device, const QString& buildOptions,
                                             const QString& source, const QString& serial,
                                             unsigned minPort, unsigned maxPort) {
    mConnection.client().device().choose(!serial.isEmpty(), serial);
    if (device != mDeviceType) {
        mDeviceType = device;
        mDeviceChanged = true;
    }
    // Profiling is never enabled on the kit's devices: the points go with every new input.
    mProfilingPoints.clear();
    emit ILProfilingPointsChanged();
    if (buildOptions != mBuildOptions) {
        mBuildOptions = buildOptions;
        mOptionsChanged = true;
    }
    mConnection.client().server().setPortRange(minPort, maxPort);
    if (!source.isEmpty() && source != mSourceCode) {
        mSourceCode = source;
        mSourceChanged = true;
    }
}

unsigned long AnalyzerPanelController::deviceTypeValue() const {
    switch (mDeviceType) {
    case DEVICE_GRAPHICS:
        return 4;
    case DEVICE_COPROCESSOR:
        return 8;
    default:
        return 2;
    }
}

// --- Kernels ---

void AnalyzerPanelController::refreshKernelAnalyzer() {
    switch (mRun.state()) {
    case PanelRun::State::Refreshing:
    case PanelRun::State::Choosing:
    case PanelRun::State::Unbinding:
    case PanelRun::State::Finishing:
    case PanelRun::State::Stopping:
        // An exchange under way, or a run that ends without the user: the refresh comes once
        // that is over.
        mRun.hold(PanelRun::Press::Refresh);
        return;
    case PanelRun::State::Starting:
    case PanelRun::State::Running:
    case PanelRun::State::Closing:
        return;
    case PanelRun::State::Idle:
        break;
    }
    mRun.drop(PanelRun::Press::Refresh);
    // The refresh is under way from here: asking adb about the device and staging the headers
    // there run off the window's thread, and what is asked meanwhile comes after the refresh.
    mRun.set(PanelRun::State::Refreshing);
    if (!mConnection.client().device().remote()) {
        refreshOnlineDevice();
        return;
    }
    struct DeviceCheck {
        bool online = false;
        std::string cause;
    };
    auto check = std::make_shared<DeviceCheck>();
    RunDeviceWork(
        this, kDeviceWorkLimitMs,
        [check, adb = UserBytes(mConnection.client().device().adbPath()),
         serial = UserBytes(mConnection.client().device().serial())] {
            check->online = CheckRemoteDeviceIsOnline(QString::fromStdString(serial),
                                                      QString::fromStdString(adb));
            if (!check->online) {
                // The state adb gives the device tells the user what to do about it.
                check->cause = DescribeUnusableDevice(adb, serial);
            }
        },
        [this, check] {
            if (mRun.isClosing()) {
                return;
            }
            if (check->online) {
                refreshOnlineDevice();
                return;
            }
            mRun.drop(PanelRun::Press::Analyze);
            mRun.set(PanelRun::State::Idle);
            mBoxes.error(UserText(check->cause));
            exchangeDone();
        });
}

void AnalyzerPanelController::refreshOnlineDevice() {
    mKernelSelected = false;
    // On a device the headers go there before a server is started for the build, which cannot
    // succeed without them; they leave the device once the build is over, however it ended.
    buildOptionsForServer([this](const std::string& options) {
        if (mConnection.client().server().serverActive()) {
            listKernels(options);
            return;
        }
        startServerThenList(options);
    });
}

void AnalyzerPanelController::startServerThenList(const std::string& options) {
    // The panel waits for its server, the window does not: the refresh is under way meanwhile
    // (what is asked in the time comes after it) and goes on from the server's first answer; a
    // start that failed has shown its box.
    const QPointer<AnalyzerPanelController> panel(this);
    mConnection.createKernelAnalyzer([panel, options] {
        if (panel == nullptr || panel->mRun.isClosing()) {
            return;
        }
        if (panel->mConnection.client().server().serverActive()) {
            panel->listKernels(options);
            return;
        }
        panel->removeIncludesFromDevice();
        panel->mRun.set(PanelRun::State::Idle);
        if (panel->mRun.held(PanelRun::Press::Analyze)) {
            panel->mRun.drop(PanelRun::Press::Analyze);
            panel->mRunAfterRebuild = false;
            panel->mView.analyzeButton()->setEnabled(true);
        }
        // What waited for the kernels goes on with those the panel holds.
        emit panel->kernelsListed();
        panel->exchangeDone();
    });
}

void AnalyzerPanelController::listKernels(const std::string& options) {
    emit ServerCreated();
    clearForm();
    mView.kernelComboBox()->clear();
    mKernelSelected = false;
    buildOnServer(options);
}
QString AnalyzerPanelController::sourceForServer() const {
    QString source = mSourceCode;
    if (source.contains(QStringLiteral("struct"))) {
        if (source.contains(QStringLiteral("#pragma pack"))) {
            restoreCursor();
            mBoxes.showNote(
                QStringLiteral("Please note - Currently #pragma pack(x) where x != 1 is not "
                               "supported. \nAnalyses with structs might not work properly"));
        }
        // The line directive numbers the user's lines from 1 again, so that the build's
        // diagnostics name the lines the editor shows.
        source.prepend(QStringLiteral("#pragma pack(1)\n#line 1\n"));
    }
    return source;
}

void AnalyzerPanelController::buildOptionsForServer(std::function<void(const std::string&)> build) {
    const std::string options = UserBytes(mBuildOptions);
    const QPointer<AnalyzerPanelController> panel(this);
    mConnection.client().device().pushHeadersLater(
        UserBytes(mSourceCode), options,
        [this, panel, options, build = std::move(build)](const std::string& failure) {
            // A closing panel takes nothing further.
            if (panel == nullptr || mRun.isClosing()) {
                return;
            }
            if (!failure.empty()) {
                restoreCursor();
                mRun.drop(PanelRun::Press::Analyze);
                mRun.set(PanelRun::State::Idle);
                mBoxes.error(UserText(failure));
                exchangeDone();
                return;
            }
            build(mConnection.client().device().serverBuildOptions(options));
        });
}

void AnalyzerPanelController::removeIncludesFromDevice() {
    mConnection.client().device().removeHeaders();
}

void AnalyzerPanelController::updateKernelAnalyzer() {
    if (mRun.state() != PanelRun::State::Idle) {
        return;
    }
    mRun.set(PanelRun::State::Refreshing);
    buildOptionsForServer([this](const std::string& options) { buildOnServer(options); });
}

void AnalyzerPanelController::callThen(FunctionByIndex code,
                                       std::vector<std::vector<char>> arguments,
                                       ServerClient::ResultCheck check,
                                       std::function<void(const std::string&)> then) {
    if (!mExchange) {
        mExchange.reset(mConnection.makeMessenger());
    }
    // The connection goes with a closing panel, and the rest of the call with it; what is
    // delivered meanwhile finds the panel closing and does nothing.
    const QPointer<AnalyzerPanelController> panel(this);
    mConnection.client().callLater(*mExchange, code, std::move(arguments), check,
                                   [panel, then = std::move(then)](const std::string& failure) {
                                       if (panel != nullptr && !panel->mRun.isClosing()) {
                                           then(failure);
                                       }
                                   });
}

void AnalyzerPanelController::buildOnServer(const std::string& options) {
    const QString source = sourceForServer();
    const unsigned long device = deviceTypeValue();
    mRun.set(PanelRun::State::Refreshing);
    mRefreshCursor.emplace();
    // No ping inside the refresh; from its successful end on the server is pinged.
    mRefreshPingHold.emplace(mConnection.client().ping());
    callThen(FUNC_updateKernelAnalyzer,
             {TextPayload(UserBytes(source)), U64Payload(device), TextPayload(options)},
             ServerClient::ResultCheck::None, [this](const std::string& failed) {
                 if (!failed.empty()) {
                     endRefresh(failed);
                     return;
                 }
                 const QString reply = replyText(mConnection.client().result());
                 const QString failure = mConnection.client().device().hostPathsIn(
                     BuildReplyFailure(!mConnection.client().result().empty(), reply, mSourceName));
                 if (!failure.isEmpty()) {
                     endRefresh(UserBytes(failure));
                     return;
                 }
                 if (!mCache.Update(reply)) {
                     endRefresh("Failed to update cache with data from server");
                     return;
                 }
                 callThen(FUNC_GetAllProgramKernels, {}, ServerClient::ResultCheck::None,
                          [this](const std::string& listFailed) {
                              const QStringList names =
                                  replyText(mConnection.client().result()).split(QLatin1Char(';'));
                              endRefresh(listFailed);
                              if (!listFailed.empty()) {
                                  return;
                              }
                              mView.analyzeButton()->setEnabled(true);
                              mOptionsChanged = false;
                              mDeviceChanged = false;
                              mSourceChanged = false;
                              emit kernelsListed();
                              fillKernelChooser(names);
                              exchangeDone();
                          });
             });
}

void AnalyzerPanelController::endRefresh(const std::string& failure) {
    removeIncludesFromDevice();
    mRefreshCursor.reset();
    mRun.set(PanelRun::State::Idle);
    if (!failure.empty()) {
        // A failed listing leaves the ping stopped, as a failed call does; a run that waited for
        // it does not start.
        mRefreshPingHold.reset();
        if (mRun.held(PanelRun::Press::Analyze)) {
            mRun.drop(PanelRun::Press::Analyze);
            mRunAfterRebuild = false;
            mView.analyzeButton()->setEnabled(true);
        }
        showCallFailure(failure);
        // What waited for the kernels goes on with those the panel holds.
        emit kernelsListed();
        exchangeDone();
        return;
    }
    mRefreshPingHold->resume();
    mRefreshPingHold.reset();
}

void AnalyzerPanelController::exchangeDone() {
    // Once the events of the moment are over, and once however often an exchange ended
    // meanwhile; the presses held keep the panel busy until then. What is asked comes one at a
    // time.
    if (mSettlePosted) {
        return;
    }
    mSettlePosted = true;
    QTimer::singleShot(0, this, [this] {
        mSettlePosted = false;
        if (mRun.state() != PanelRun::State::Idle) {
            return;
        }
        // A kernel choice first, then a refresh, then a run.
        if (mRun.held(PanelRun::Press::Choice)) {
            setKernelToAnalyze();
        } else if (mRun.held(PanelRun::Press::Refresh)) {
            refreshKernelAnalyzer();
        } else if (mRun.held(PanelRun::Press::Analyze)) {
            runAnalysis();
        } else {
            emit exchangesOver();
        }
    });
}

const std::vector<ArgumentBinding>&
AnalyzerPanelController::kernelDetails(const std::string& kernel) const {
    try {
        return mCache.GetDetails(kernel);
    } catch (const KitError& failure) {
        // A window holds many tabs, their servers on ports other workbenches use as well: the
        // box names the tab and its server.
        QString where = QStringLiteral("\nIn the tab ") + mSourceName;
        if (mConnection.client().server().serverActive()) {
            where +=
                QStringLiteral(", its server on port %1").arg(mConnection.client().server().port());
        }
        throw KitError(failure.text() + UserBytes(where + QLatin1Char('.')));
    }
}

void AnalyzerPanelController::showCallFailure(const std::string& failure) {
    // A call its device's loss broke: that loss is told, in the one box it gets.
    // The connection that holds the telling goes before the panel's boxes.
    mConnection.tellCallFailure([&boxes = mBoxes, failure] { boxes.error(UserText(failure)); });
}

void AnalyzerPanelController::fillKernelChooser(const QStringList& names) {
    QComboBox* chooser = mView.kernelComboBox();
    chooser->clear();
    chooser->addItem(kPleaseSelect);
    for (const QString& name : names) {
        chooser->addItem(QIcon(QStringLiteral(":images/kernel.png")), name);
    }
    if (names.size() == 1) {
        chooser->setCurrentIndex(1);
        setKernelToAnalyze();
    } else if (!mSelectedKernel.isEmpty()) {
        setSelectedKernel(mSelectedKernel);
    }
}

void AnalyzerPanelController::clearForm() {
    QTableWidget* table = mView.argumentsTable();
    QWidget* keys = table->window()->focusWidget();
    if (keys != nullptr && keys != table && table->isAncestorOf(keys)) {
        mKeysRow = table->indexAt(keys->geometry().center()).row();
        table->setFocus(Qt::OtherFocusReason);
    }
    mView.clearForm();
}

void AnalyzerPanelController::showArguments(const std::vector<ArgumentBinding>& arguments) {
    mArgumentTable.addArgsToTable(arguments);
    const int row = std::exchange(mKeysRow, -1);
    QTableWidget* table = mView.argumentsTable();
    if (row < 0 || table->window()->focusWidget() != table) {
        return;
    }
    QWidget* editor = mArgumentTable.uniformEditor(row);
    if (editor == nullptr) {
        editor = mArgumentTable.localEditor(row);
    }
    if (editor != nullptr) {
        editor->setFocus(Qt::OtherFocusReason);
    }
}

void AnalyzerPanelController::unsetKernelArgument(int index,
                                                  std::function<void(const std::string&)> failed) {
    // A listing or a choice binds anew, and a run holds its own bindings and unbinds them all
    // when it ends.
    if (mRun.state() != PanelRun::State::Idle && mRun.state() != PanelRun::State::Unbinding) {
        return;
    }
    mUnsetRows.emplace_back(index, std::move(failed));
    if (mRun.state() == PanelRun::State::Idle) {
        mRun.set(PanelRun::State::Unbinding);
        unsetNextArgument();
    }
}

void AnalyzerPanelController::unsetNextArgument() {
    if (mUnsetRows.empty()) {
        mRun.set(PanelRun::State::Idle);
        exchangeDone();
        return;
    }
    auto [row, failed] = std::move(mUnsetRows.front());
    mUnsetRows.erase(mUnsetRows.begin());
    callThen(FUNC_UnSetKernelArgument, {U32Payload(static_cast<uint32_t>(row))},
             ServerClient::ResultCheck::Error,
             [this, failed = std::move(failed)](const std::string& failure) {
                 if (failure.empty()) {
                     unsetNextArgument();
                     return;
                 }
                 mUnsetRows.clear();
                 mRun.set(PanelRun::State::Idle);
                 mConnection.tellCallFailure([failed, failure] { failed(failure); });
                 exchangeDone();
             });
}

void AnalyzerPanelController::setKernelToAnalyze() {
    switch (mRun.state()) {
    case PanelRun::State::Choosing:
    case PanelRun::State::Unbinding:
        // The chooser's kernel of the moment is chosen once the exchange is over.
        mRun.hold(PanelRun::Press::Choice);
        return;
    case PanelRun::State::Idle:
        break;
    default:
        // A listing chooses its kernel itself; inside a run the server is busy, and the table is
        // rebuilt with the next choice.
        mRun.drop(PanelRun::Press::Choice);
        return;
    }
    mRun.drop(PanelRun::Press::Choice);
    // A box without a kernel leaves the server unpinged until the next call.
    mConnection.client().ping().stop();
    const QString current = mView.kernelComboBox()->currentText();
    if (current.isEmpty()) {
        mSelectedKernel.clear();
        exchangeDone();
        return;
    }
    if (current == kPleaseSelect) {
        mSelectedKernel.clear();
        clearForm();
        mKernelSelected = false;
        exchangeDone();
        return;
    }
    const std::string kernel = mView.kernelName();
    if (!mConnection.client().server().serverActive()) {
        // No server to choose it on: the table shows the kernel's arguments and bindings as the
        // cache keeps them, and the next server is given them (see runAnalysis).
        try {
            const std::vector<ArgumentBinding>& arguments = kernelDetails(kernel);
            mSelectedKernel = current;
            clearForm();
            showArguments(arguments);
            mResults.showCachedResults();
        } catch (const KitError& failure) {
            showCallFailure(failure.text());
        }
        mKernelSelected = false;
        exchangeDone();
        return;
    }
    mRun.set(PanelRun::State::Choosing);
    callThen(
        FUNC_SetAnalyzedKernel, {TextPayload(UserBytes(current))},
        ServerClient::ResultCheck::Refusal, [this, current, kernel](const std::string& failure) {
            mRun.set(PanelRun::State::Idle);
            try {
                if (!failure.empty()) {
                    throw KitError(failure);
                }
                mSelectedKernel = current;
                const std::vector<ArgumentBinding>& arguments = kernelDetails(kernel);
                clearForm();
                showArguments(arguments);
                mResults.showCachedResults();
                mKernelSelected = true;
                if (mDeviceType == DEVICE_GRAPHICS && !mConnection.client().device().remote()) {
                    GetProfilingPoints(UserBytes(mBuildOptions), true);
                }
            } catch (const KitError& failed) {
                mKernelSelected = false;
                showCallFailure(failed.text());
            }
            exchangeDone();
        });
}

void AnalyzerPanelController::setSelectedKernel(const QString& name) {
    if (mRun.state() == PanelRun::State::Refreshing) {
        // The listing chooses it once the kernels are in.
        mSelectedKernel = name;
        return;
    }
    QComboBox* chooser = mView.kernelComboBox();
    const int found = chooser->findText(name, Qt::MatchCaseSensitive);
    if (found < 0) {
        chooser->setCurrentIndex(0);
        return;
    }
    chooser->setCurrentIndex(found);
    setKernelToAnalyze();
}

void AnalyzerPanelController::showStoredKernels(const QString& name) {
    QComboBox* chooser = mView.kernelComboBox();
    chooser->clear();
    if (mCache.KernelCount() == 0) {
        return;
    }
    chooser->addItem(kPleaseSelect);
    for (unsigned int i = 0; i < mCache.KernelCount(); ++i) {
        chooser->addItem(QIcon(QStringLiteral(":images/kernel.png")),
                         UserText(mCache.getKernelName(i)));
    }
    setSelectedKernel(name);
}

void AnalyzerPanelController::GetProfilingPoints(const std::string&, bool) {
    if (!mKernelSelected) {
        mBoxes.warning(
            QStringLiteral("No kernel was set to profile\nPlease select a kernel first."));
        return;
    }
    // Profiling is never enabled on the kit's devices: no profiler is asked for points.
    mProfilingPoints.clear();
    emit ILProfilingPointsChanged();
}

// --- The run ---

void AnalyzerPanelController::runAnalysis() {
    if (mRun.isRunning() || mRun.isClosing()) {
        return;
    }
    if (mRun.state() != PanelRun::State::Idle) {
        // An exchange of the panel is under way (kernels listed or chosen, an unbinding): the
        // press is the user's and is never dropped; the run starts once the exchange is over. A
        // ping of the idle server is no such exchange: the run's first call cuts it.
        mRun.hold(PanelRun::Press::Analyze);
        mView.disableAnalyzeForRun();
        return;
    }
    mRun.drop(PanelRun::Press::Analyze);
    mView.disableAnalyzeForRun();
    if (!mConnection.client().server().serverActive() && !mSelectedKernel.isEmpty()) {
        // The server the kernel list was made on has ended: a new one builds the program and
        // chooses the kernel again, its arguments bound as the table shows them (what the cells
        // show kept first, as the table is made anew). The run starts once that is over.
        mArgumentTable.commitPendingValues();
        refreshKernelAnalyzer();
        if (mRun.state() == PanelRun::State::Refreshing) {
            mRun.hold(PanelRun::Press::Analyze);
            return;
        }
        if (!mConnection.client().server().serverActive()) {
            mView.analyzeButton()->setEnabled(true);
            return;
        }
    }
    if (!checkBeforeRun()) {
        return;
    }
    mRun.set(PanelRun::State::Starting);
    try {
        startRunSetUp();
    } catch (const KitError& failure) {
        failRun(failure.text());
    } catch (const std::exception& failure) {
        failRun(failure.what());
    }
}

bool AnalyzerPanelController::checkBeforeRun() {
    if (std::exchange(mRunAfterRebuild, false) && !mKernelSelected) {
        // The rebuild the user asked for left no kernel chosen: it has said why, if anything.
        mView.analyzeButton()->setEnabled(true);
        return false;
    }
    if (!mKernelSelected) {
        mBoxes.noKernelChosen();
        mView.analyzeButton()->setEnabled(true);
        return false;
    }
    if (!mSourceChanged && !mOptionsChanged && !mDeviceChanged) {
        return true;
    }
    const auto answer = mBoxes.askYesNoCancel(
        QStringLiteral("Warning!"),
        QStringLiteral("Source code, build options or device was changed.\nRebuild?"));
    if (answer == PanelHooks::Answer::Yes) {
        // The kernel of the chooser is chosen again once the kernels are listed anew, and the
        // run starts after that.
        mSelectedKernel = mView.kernelComboBox()->currentText();
        refreshKernelAnalyzer();
        if (mRun.state() == PanelRun::State::Refreshing) {
            mRun.hold(PanelRun::Press::Analyze);
            mRunAfterRebuild = true;
            return false;
        }
    }
    if (mRun.isClosing()) {
        return false;
    }
    if (!mKernelSelected || answer == PanelHooks::Answer::Cancel) {
        mView.analyzeButton()->setEnabled(true);
        return false;
    }
    return true;
}

std::function<void(const std::string&)>
AnalyzerPanelController::runStep(std::function<void(const std::string&)> step) {
    // A run that the panel's end took has nothing more to do; one that ended meanwhile neither.
    const QPointer<AnalyzerPanelController> panel(this);
    return [panel, step = std::move(step)](const std::string& failure) {
        if (panel != nullptr && panel->mRun.state() == PanelRun::State::Starting) {
            step(failure);
        }
    };
}

void AnalyzerPanelController::startRunSetUp() {
    emit NeedToSaveSession();
    const unsigned long device = deviceTypeValue();
    // No ping from here until the run's results are in.
    mRunPingHold.emplace(mConnection.client().ping());
    // The upload reads the kernel cache alone: what the cells show goes there first.
    mArgumentTable.commitPendingValues();

    dropAnalysisMessenger();
    mAnalysisMessenger = mConnection.makeMessenger();
    connect(mAnalysisMessenger.data(), &Messenger::sendProgressToGUI, this,
            &AnalyzerPanelController::updateProgressDialog);

    auto settings = std::make_shared<std::vector<RunSetting>>();
    settings->push_back({FUNC_ActivateComponent, {I32Payload(COMPONENT_ANALYZER)}});
    settings->push_back({FUNC_SetAnalysisDevice, {U64Payload(device)}});
    const unsigned int iterations = mView.iterationsEdit()->text().toUInt(nullptr, 10);
    settings->push_back({FUNC_SetIterations, {U32Payload(iterations)}});
    mView.ValidateAllWorkGroupSizes();
    for (int d = 0; d < 3; ++d) {
        QLineEdit* local = mView.localSizeEdit(d);
        const QString localText =
            local->isEnabled() ? local->text().simplified().remove(QLatin1Char(' ')) : kAutoLocal;
        settings->push_back(
            {FUNC_SetGroupSizes,
             {I32Payload(d), TextPayload(UserBytes(mView.globalSizeEdit(d)->text())),
              TextPayload(UserBytes(localText))}});
    }
    sendRunSetting(settings, 0, device);
}

void AnalyzerPanelController::sendRunSetting(
    const std::shared_ptr<std::vector<RunSetting>>& settings, std::size_t next,
    unsigned long device) {
    if (next == settings->size()) {
        uploadArgument(0, device);
        return;
    }
    RunSetting& setting = (*settings)[next];
    mConnection.client().callLater(
        *mAnalysisMessenger, setting.code, std::move(setting.arguments),
        ServerClient::ResultCheck::Error,
        runStep([this, settings, next, device](const std::string& failure) {
            if (!failure.empty()) {
                failRun(failure);
                return;
            }
            sendRunSetting(settings, next + 1, device);
        }));
}

void AnalyzerPanelController::uploadArgument(int row, unsigned long device) {
    if (row >= mView.argumentsTable()->rowCount()) {
        startRun(device);
        return;
    }
    const auto step = runStep([this, row, device](const std::string& failure) {
        if (!failure.empty()) {
            failRun(failure);
            return;
        }
        uploadArgument(row + 1, device);
    });
    const ArgumentBinding* binding = nullptr;
    try {
        binding = mArgumentTable.binding(row);
    } catch (const KitError& failure) {
        failRun(failure.text());
        return;
    }
    mArguments->sendArgument(
        *mAnalysisMessenger, row, binding,
        [this, step](ArgumentUpload::Outcome outcome, const std::string& failure) {
            if (outcome == ArgumentUpload::Outcome::Declined) {
                // A warning the user was shown ended the run.
                if (mRun.state() == PanelRun::State::Starting) {
                    endRun();
                }
                return;
            }
            step(outcome == ArgumentUpload::Outcome::Sent ? std::string() : failure);
        });
}

void AnalyzerPanelController::startRun(unsigned long device) {
    mRunLogStart = mConnection.serverErrorLogSize();
    // Closing the progress window while the start is on its way stops the run once it has been
    // sent.
    mView.showRunProgress();
    Messenger* messenger = mAnalysisMessenger.data();
    mConnection.client().startCallLater(
        *messenger, FUNC_AnalyzeGroupSizes, U64Payload(device),
        [this, messenger] {
            connect(messenger, &Messenger::sendResultToGUI, this,
                    &AnalyzerPanelController::handleAnalysisResults);
            // From here on the thread's end is the run's end (an error text ends it without
            // results).
            connect(messenger, &QThread::finished, this,
                    &AnalyzerPanelController::analysisMessengerFinished);
        },
        runStep([this](const std::string& failure) {
            if (!failure.empty()) {
                failRun(failure);
                return;
            }
            mRun.set(PanelRun::State::Running);
            // A stop asked while the run was starting comes now.
            if (mRun.held(PanelRun::Press::Stop)) {
                mRun.drop(PanelRun::Press::Stop);
                QTimer::singleShot(0, this, &AnalyzerPanelController::stopRun);
            }
        }));
}

void AnalyzerPanelController::failRun(const std::string& failure) {
    endRun();
    showCallFailure(failure);
}

void AnalyzerPanelController::updateProgressDialog(unsigned int max, unsigned int value) {
    QProgressDialog* progress = mView.progressDialog();
    if (mRun.state() == PanelRun::State::Running && max > value && progress->isVisible()) {
        // The results that follow are handled once this update has returned.
        mView.showRunProgressValue(static_cast<int>(max), static_cast<int>(value + 1));
    }
}

void AnalyzerPanelController::handleAnalysisResults() {
    Messenger* run = mAnalysisMessenger.data();
    if (run == nullptr || mRun.isClosing() || mRunResults) {
        return;
    }
    // The results are in: nothing is left to stop. The progress window stays until they are on
    // the screen, so that what the panel shows once it has gone is this run's, never the table
    // of the run before (a click meanwhile would land on a table about to be made anew).
    mRun.set(PanelRun::State::Finishing);
    // The thread has written the block before it said so; it only reads the done record now. The
    // rest of the run waits for its end (the exchanges after it share its buffers), which comes
    // after this as an event (analysisMessengerFinished): the window never waits for it.
    mRunResults = mConnection.client().result();
    // A server that sends no done record after its results does not hold the run.
    QTimer::singleShot(mConnection.ackWait().ms(), run, &Messenger::cancel);
}

void AnalyzerPanelController::showRunResults() {
    if (!mRunResults || mRun.isClosing()) {
        return;
    }
    const std::vector<char> block = std::move(*mRunResults);
    mRunResults.reset();
    try {
        mResults.showResultsBlock(block);
    } catch (const KitError& failure) {
        endRun();
        mBoxes.error(UserText(failure.text()));
        return;
    }
    mView.progressDialog()->cancel();
    mView.mainTabs()->setCurrentIndex(1);
    unsetArgumentAfterRun(0);
}

void AnalyzerPanelController::unsetArgumentAfterRun(int row) {
    if (mRun.isClosing()) {
        return;
    }
    if (row >= mView.argumentsTable()->rowCount()) {
        endRun();
        mConnection.client().ping().start();
        return;
    }
    if (!mUnbinding) {
        mUnbinding.reset(mConnection.makeMessenger());
    }
    mConnection.client().callLater(
        *mUnbinding, FUNC_UnSetKernelArgument, {U32Payload(static_cast<uint32_t>(row))},
        ServerClient::ResultCheck::Error, [this, row](const std::string& failure) {
            if (!failure.empty()) {
                endRun();
                showCallFailure(failure);
                return;
            }
            unsetArgumentAfterRun(row + 1);
        });
}

void AnalyzerPanelController::stopRun() {
    Messenger* run = mAnalysisMessenger.data();
    if (run == nullptr) {
        return;
    }
    switch (mRun.state()) {
    case PanelRun::State::Starting:
        mRun.hold(PanelRun::Press::Stop);
        return;
    case PanelRun::State::Running:
        break;
    default:
        // Nothing runs; or the results are in, or the run is being stopped or the panel going:
        // the run is ending by itself.
        return;
    }
    // A run whose exchange has ended is ending by itself (its error is on the way): there is
    // nothing left to stop.
    if (run->isFinished()) {
        return;
    }
    mRun.set(PanelRun::State::Stopping);
    // Nothing the run's connection says from here on is the run's to report.
    run->disconnect(this);
    run->disconnect(&mConnection);
    mStopCursor.emplace();
    const QPointer<AnalyzerPanelController> panel(this);
    mConnection.stopRunningServer(run, mRunLogStart, [panel](const QString& unstopped) {
        if (panel != nullptr) {
            panel->runStopped(unstopped);
        }
    });
}

void AnalyzerPanelController::runStopped(const QString& unstopped) {
    mStopCursor.reset();
    endRun();
    // What ran is told once, and never holds up a panel or a program on its way out.
    if (!unstopped.isEmpty() && !mRun.isClosing() && !QCoreApplication::closingDown()) {
        mConnection.showErrorLog(unstopped);
    } else if (!unstopped.isEmpty()) {
        qWarning("%s", qPrintable(unstopped));
    }
}

void AnalyzerPanelController::endRun() {
    // A run that failed leaves the ping stopped, as a failed call does.
    mRunPingHold.reset();
    // The unbinding's thread has ended (its end may be what ends the run): it goes once the end
    // has been delivered.
    if (mUnbinding) {
        mUnbinding.release()->deleteLater();
    }
    mRunResults.reset();
    mRun.drop(PanelRun::Press::Stop);
    mView.progressDialog()->cancel();
    mView.analyzeButton()->setEnabled(true);
    mRun.set(PanelRun::State::Idle);
    dropAnalysisMessenger();
    exchangeDone();
}

void AnalyzerPanelController::dropAnalysisMessenger() {
    Messenger* messenger = mAnalysisMessenger.data();
    // A thread that still reads the replies of an unwaited start ends on its own; its end
    // comes back here.
    if (messenger == nullptr || messenger->isRunning()) {
        return;
    }
    mAnalysisMessenger = nullptr;
    delete messenger;
}

void AnalyzerPanelController::analysisMessengerFinished() {
    if (mAnalysisMessenger == nullptr || mRun.isClosing()) {
        return;
    }
    if (mRunResults) {
        showRunResults();
        return;
    }
    // The results were not handled (an error text or a lost connection ended the exchange,
    // and the connection has shown it): back to idle.
    endRun();
}

} // namespace Zavik::OpenCL::Tools
