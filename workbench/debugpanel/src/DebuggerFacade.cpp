/*
 * Runs the debugger panel: it turns button presses, table clicks and calls from outside into
 * sequences of server calls and shows the results through the view. Work that talks to the server
 * goes through runWhenIdle, which queues a press until the panel is idle, and then through
 * runExchanges, which marks the panel busy until its sequence is over. When a sequence ends,
 * exchangeOver lets the next waiting press run, so two sequences never share the session's state.
 * A refresh comes first in practice, since it checks the device, stages headers, starts the server
 * and lists the kernels. Message boxes let events in, so the code after one checks that the panel
 * still exists.
 */
#include "debugpanel/DebuggerFacade.h"

#include "arguments/KernelAnalyzerCache.h"
#include "arguments/KernelArgumentTable.h"
#include "debugpanel/DebuggerArgumentsTab.h"

#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "support/CellKeys.h"
#include "support/WaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

const char kNoSession[] = "Parameters not set for debugging! Cannot proceed.";

} // namespace

// The view needs no session, but the argument table does need the session's kernel cache, so both
// are built before the body runs. The signals are connected first; the selection boxes stay
// disabled afterwards because no work item can be chosen without a session.
DebuggerFacade::DebuggerFacade(QWidget* parent)
    : QWidget(parent), mSession(std::make_unique<DebugSessionController>()),
      mView(std::make_unique<DebuggerPanelView>(this)) {
    connectView();
    mView->disableWorkItemSelection();
    mView->arguments().argumentTable()->setKernelCache(mSession->kernelCache());
    mView->arguments().resetRangeValues();
}

DebuggerFacade::~DebuggerFacade() {
    // Nothing more starts, and nothing of an exchange under way runs: its continuation goes with
    // the Dispatcher's connection, and a server's start under way is cancelled by the
    // Dispatcher's end (the server it started is ended). The server goes with the Dispatcher
    // (killed), and a session open on it with the server.
    mExchange = Exchange::Closing;
    mWaiting.clear();
}

// --- One sequence of exchanges at a time ---

void DebuggerFacade::runWhenIdle(std::function<void()> press) {
    if (mExchange == Exchange::Closing) {
        return;
    }
    mWaiting.push_back(std::move(press));
    runWaiting();
}

void DebuggerFacade::runWaiting() {
    // A box of a press shown meanwhile lets further presses in: they wait in the queue.
    if (mRunningWaiting) {
        return;
    }
    // A press can show a box, and the box's event loop can delete the panel. After that not even
    // mRunningWaiting may be written, hence the return without resetting it.
    const QPointer<DebuggerFacade> alive(this);
    mRunningWaiting = true;
    // A press that starts a sequence makes mExchange something other than Idle, which ends the
    // loop; exchangeOver comes back for the rest. A press that only returns leaves it Idle, so the
    // next one follows immediately.
    while (mExchange == Exchange::Idle && !mWaiting.empty()) {
        // The press is moved out and popped before it runs. It may add to the queue or outlive the
        // panel, and it must not be destroyed or run a second time while it is executing.
        const std::function<void()> press = std::move(mWaiting.front());
        mWaiting.pop_front();
        press();
        if (alive.isNull()) {
            return;
        }
    }
    mRunningWaiting = false;
}

// Starts one sequence and returns; the outcome arrives later in `done`, with an empty string for
// success. Call it from a press that runWhenIdle let through, or from the `done` of another
// sequence, because it overwrites mExchange without checking it.
void DebuggerFacade::runExchanges(Exchange what, std::vector<Call> calls,
                                  std::function<void(const std::string& failure)> done,
                                  bool waitCursor) {
    mExchange = what;
    // The number tells whether `done` started a follow-up. If buildAndList runs as sequence 4 and
    // its `done` calls chooseKernel, the counter becomes 5; 4 no longer matches, so the end of
    // sequence 5 calls exchangeOver instead.
    const unsigned sequence = ++mSequences;
    // A cursor already showing, such as the one set while the server starts, is kept rather than
    // stacked.
    if (waitCursor && !mCursor) {
        mCursor = std::make_unique<WaitCursor>();
    }
    mSession->run(std::move(calls),
                  [this, sequence, done = std::move(done)](const std::string& failure) {
                      if (!failure.empty()) {
                          // On failure `done` usually shows a box, and the wait cursor must not
                          // lie over it. On success the cursor stays until exchangeOver, or
                          // through a follow-up sequence.
                          mCursor.reset();
                      }
                      const QPointer<DebuggerFacade> alive(this);
                      done(failure);
                      // A box of `done` may have seen the panel go; a sequence `done` started
                      // goes on.
                      if (!alive.isNull() && mSequences == sequence) {
                          exchangeOver();
                      }
                  });
}

// Ends the busy state. Idle has to be set before runWaiting, whose loop runs nothing otherwise.
// The signal goes out only if no waiting press has begun a new sequence, so listeners are not told
// of an end between two queued actions.
void DebuggerFacade::exchangeOver() {
    mCursor.reset();
    mExchange = Exchange::Idle;
    const QPointer<DebuggerFacade> alive(this);
    runWaiting();
    if (!alive.isNull() && !exchangeUnderWay()) {
        emit exchangesOver();
    }
}

void DebuggerFacade::connectView() {
    // The combo box signal `activated` comes from the user's choice only. Filling the list or
    // setting its index in code does not reach setKernelToAnalyze, which is why buildAndList calls
    // chooseKernel itself.
    connect(mView->kernelComboBox(), &QComboBox::activated, this,
            &DebuggerFacade::setKernelToAnalyze);
    connect(mView->refreshButton(), &QPushButton::clicked, this,
            &DebuggerFacade::refreshKernelAnalyzer);
    connect(mView->debugButton(), &QPushButton::clicked, this,
            &DebuggerFacade::setKernelArgumentsAndBegin);
    connect(mView->arguments().table(), &QTableWidget::cellClicked, this,
            &DebuggerFacade::assignVarToRow);
    connect(mView->arguments().table(), &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    // Binding a memory object offers its size as the default range, so the table's signal is
    // passed on to the arguments tab under the object's type and name.
    connect(mView->arguments().argumentTable(), &KernelArgumentTable::memoryObjectBound, this,
            [this](EVornakVariableType type, const QString& name) {
                setDefaultRangeValues(type, name.toStdString());
            });
    connect(mView->workItemBox(), &QGroupBox::toggled, this, &DebuggerFacade::toggelGlobalWorkItem);
    connect(mView->selectWorkItemButton(), &QPushButton::clicked, this,
            &DebuggerFacade::selectWorkItemSlot);
    connect(mView->workGroupBox(), &QGroupBox::toggled, this,
            &DebuggerFacade::toggelLocalWorkGroup);
    connect(mView->selectWorkGroupButton(), &QPushButton::clicked, this,
            &DebuggerFacade::selectLocalWorkGroupSlot);
    using Tool = DebuggerPanelView::Tool;
    // Each toolbar action is paired with its slot here; a new Tool needs an entry, or its button
    // and shortcut do nothing.
    const std::pair<Tool, void (DebuggerFacade::*)()> tools[] = {
        {Tool::StepWorkItem, &DebuggerFacade::stepWorkItemSlot},
        {Tool::StepWorkGroup, &DebuggerFacade::stepLocalWorkGroupSlot},
        {Tool::StepKernel, &DebuggerFacade::stepGlobalWorkGroupSlot},
        {Tool::ContinueWorkItem, &DebuggerFacade::continueWorkItemSlot},
        {Tool::ContinueWorkGroup, &DebuggerFacade::continueLocalWorkGroupSlot},
        {Tool::ContinueKernel, &DebuggerFacade::continueGlobalWorkGroupSlot},
        {Tool::Stop, &DebuggerFacade::stopDebuggerSlot},
    };
    for (const auto& [tool, slot] : tools) {
        connect(mView->toolAction(tool), &QAction::triggered, this, slot);
    }
    // The watch table opens the argument table's menu too; its clicks bind nothing.
    connect(mView->watchTable(), &QTableWidget::cellClicked, this, &DebuggerFacade::assignVarToRow);
    connect(mView->watchTable(), &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    connect(mView->buffersTable(), &QTableWidget::cellClicked, this, &DebuggerFacade::showItemData);
    // Gives the keyboard the same way to a buffer's content as a click.
    ActOnCellKeys(mView->buffersTable(), [this](const QModelIndex& cell) {
        showItemData(cell.row(), cell.column());
        return true;
    });
}

// --- What the tab pushes in ---

void DebuggerFacade::setDebuggerFacadeData(const VNOptions& options, const QString& source) {
    setDeviceType(static_cast<E_DeviceOptions>(options.device));
    setBuildOptions(QString::fromStdString(options.buildOptions));
    setDeviceSerial(QString::fromStdString(options.deviceSerial));
    setPortsRange(options.minPort, options.maxPort);
    setSourceCode(source);
}

// The kernel cache and the arguments tab must work on the same store, so a new one is always set
// in both.
void DebuggerFacade::setVariableLists(VariableStore* variables) {
    mSession->kernelCache()->setVariableStore(variables);
    mView->arguments().setVariableLists(variables);
}

// --- Boxes ---

void DebuggerFacade::showCritical(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Error!"), text, QMessageBox::Ok);
}

void DebuggerFacade::showWarning(const QString& text) {
    QMessageBox::warning(this, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

// --- Refresh and kernel choice ---

void DebuggerFacade::refreshKernelAnalyzer() {
    runWhenIdle([this] {
        // Asking adb about the device and staging the headers there run off the window's
        // thread; what is pressed meanwhile runs once the refresh is over.
        mExchange = Exchange::Refreshing;
        mSession->checkDeviceLater(this, [this](const QString& problem) {
            if (!problem.isEmpty()) {
                refreshRefused(problem);
                return;
            }
            // The ranges are reset only once the device has passed the check; a refused refresh
            // leaves them as they were.
            mView->arguments().resetRangeValues();
            mSession->pushHeadersLater([this](const std::string& failure) {
                if (!failure.empty()) {
                    refreshRefused(QString::fromStdString(failure));
                    return;
                }
                // The panel waits for its server in its queue, the window does not.
                mExchange = Exchange::StartingServer;
                // The cursor is created only for the server's start and is then carried over into
                // the build, as runExchanges keeps an existing one.
                mCursor = std::make_unique<WaitCursor>();
                mSession->startServer([this] { serverStarted(); });
            });
        });
    });
}

// The panel still counts as refreshing while the box is open, so presses made then are queued. The
// headers are removed before exchangeOver, because that call may start a waiting refresh that
// stages them anew.
void DebuggerFacade::refreshRefused(const QString& why) {
    const QPointer<DebuggerFacade> alive(this);
    showCritical(why);
    if (alive.isNull()) {
        return;
    }
    mSession->removeHeaders();
    exchangeOver();
}

// Called when the start attempt is over, whether or not it worked. On failure the form and the
// kernel list keep their contents; they are emptied only when a server is there to fill them
// again.
void DebuggerFacade::serverStarted() {
    Dispatcher& server = mSession->dispatcher();
    if (!server.client().server().serverActive()) {
        mCursor.reset();
        // No free port: nothing to say. A server that ended at its start is named with its
        // cause, one that started but never answered as a server that did not come up in time.
        const QPointer<DebuggerFacade> alive(this);
        if (!server.client().server().startFailure().isEmpty()) {
            showCritical(server.client().server().startFailure());
        }
        if (alive.isNull()) {
            return;
        }
        mSession->removeHeaders();
        exchangeOver();
        return;
    }
    emit ServerCreated();
    mView->clearForm();
    mView->kernelComboBox()->clear();
    // The previously chosen kernel belonged to the old list, so the session drops it before the
    // build.
    mSession->forgetKernel();
    buildAndList();
}

// Builds the program on the server and fills the kernel list. It is called with the panel already
// in a refresh, hence no runWhenIdle: queued, it would wait for the very refresh that it is meant
// to finish.
void DebuggerFacade::buildAndList() {
    runExchanges(
        Exchange::Refreshing, {mSession->buildKernelList()},
        [this](const std::string& failure) {
            // The headers staged for the build leave the device once it is over.
            mSession->removeHeaders();
            if (!failure.empty()) {
                showCritical(QString::fromStdString(failure));
                return;
            }
            const std::vector<std::string>& names = mSession->kernelNames();
            // With no kernels the combo box stays empty, as serverStarted left it, without even
            // the placeholder entry.
            if (names.empty()) {
                return;
            }
            mView->showKernels(names);
            if (names.size() == 1) {
                // Entry 0 is the placeholder, so a single kernel sits at 1. It is chosen right
                // away, in a sequence that follows this one without letting a queued press in
                // between.
                mView->kernelComboBox()->setCurrentIndex(1);
                chooseKernel(mView->kernelComboBox()->currentText());
            }
        },
        true);
}

void DebuggerFacade::setKernelToAnalyze() {
    // Read now, since the selection may have changed by the time the press runs.
    const QString name = mView->kernelComboBox()->currentText();
    runWhenIdle([this, name] {
        if (name.isEmpty()) {
            return;
        }
        // The placeholder stands for no kernel: the tables are emptied and the session forgets its
        // choice, with no call to the server.
        if (name == QLatin1String(DebuggerPanelView::kPleaseSelect)) {
            mView->clearForm();
            mSession->forgetKernel();
            return;
        }
        chooseKernel(name);
    });
}

// Asks the server about the kernel, then fills the argument table. A KitError thrown while the
// arguments are turned into rows is treated like a failed call, so in both cases the session ends
// up with no chosen kernel and the user sees the reason.
void DebuggerFacade::chooseKernel(const QString& name) {
    runExchanges(Exchange::ChoosingKernel, {mSession->chooseKernel(name)},
                 [this](const std::string& failure) {
                     std::string why = failure;
                     if (why.empty()) {
                         try {
                             addArgsToTable(mSession->chosenKernelArguments());
                             return;
                         } catch (const KitError& details) {
                             why = details.text();
                         }
                     }
                     mSession->forgetKernel();
                     showCritical(QString::fromStdString(why));
                 });
}

// --- Breakpoints and the Debug action ---

void DebuggerFacade::setBreakPoint(unsigned int line, bool state) {
    runWhenIdle([this, line, state] {
        runExchanges(Exchange::SettingBreakpoint, {mSession->setBreakPoint(line, state)},
                     [this](const std::string& failure) {
                         if (!failure.empty()) {
                             showWarning(QString::fromStdString(failure));
                         }
                     });
    });
}

// Unlike the other buttons this one does not use the queue: its box shows at once, even while a
// sequence is running, and no exchange is started.
void DebuggerFacade::setKernelArgumentsAndBegin() {
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showCritical(QStringLiteral("Currently debugging is possible only for Windows"));
}

// --- Session ---

void DebuggerFacade::parseForDebuggingAndInitModel() {
    runWhenIdle([this] {
        std::vector<Call> calls = mSession->startSession();
        // The valid lines are read inside `then`, because nothing has been sent yet at this point.
        // Setting `then` on the last call requires startSession to return at least one call and
        // replaces any handler that call already had.
        calls.back().then = [this] {
            emit createValidBreakPoints(mSession->validLines());
            // showWatchNames only appends rows, so those of an earlier session must be gone before
            // the names arrive.
            mView->clearTable(mView->watchTable());
        };
        Call names = mSession->readVariableNames();
        names.then = [this] { mView->showWatchNames(mSession->variableNames()); };
        calls.push_back(std::move(names));
        runExchanges(Exchange::Starting, std::move(calls), [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
        });
    });
}

// Builds the call without sending it, so that callers can place it in a longer sequence. Both line
// signals are emitted together from the same answer.
DebuggerFacade::Call DebuggerFacade::currentLinesCall() {
    Call call = mSession->readCurrentLines();
    call.then = [this] {
        const auto [workItemLine, workGroupLine] = mSession->currentLines();
        emit workItemLineNumberChanged(workItemLine);
        emit workGroupLineNumberChanged(workGroupLine);
    };
    return call;
}

// The session's own map goes to the view, not a copy: showing the values also clears their changed
// marks, so the next reading starts afresh.
DebuggerFacade::Call DebuggerFacade::watchValuesCall() {
    Call call = mSession->readWatchValues();
    call.then = [this] {
        mView->showWatchValues(mSession->watchVariables());
        updateGlobalVariablesTable();
    };
    return call;
}

void DebuggerFacade::updateCurrentLines() {
    runWhenIdle([this] {
        runExchanges(Exchange::Reading, {currentLinesCall()}, [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
        });
    });
}

// Guards actions that make sense only within a session. An override cursor is taken off first, one
// level of Qt's cursor stack, so the warning does not appear under it.
bool DebuggerFacade::sessionOrWarning() {
    if (mSession->sessionStarted()) {
        return true;
    }
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showWarning(QString::fromLatin1(kNoSession));
    return false;
}

void DebuggerFacade::stepOrContinue(FunctionByIndex code, bool longWait) {
    runWhenIdle([this, code, longWait] {
        // The session is checked when the press runs, not when it was made. A step pressed while
        // the session is still starting waits and then finds it started; one queued behind a stop
        // gets the warning.
        if (!sessionOrWarning()) {
            return;
        }
        std::vector<Call> calls;
        // The step must come first, as the values and lines read after it describe the new
        // position. Being one sequence, no other press can move the debugger between the step and
        // the readings.
        calls.push_back(mSession->step(code, longWait));
        calls.push_back(watchValuesCall());
        calls.push_back(currentLinesCall());
        runExchanges(
            Exchange::Stepping, std::move(calls),
            [this](const std::string& failure) {
                if (!failure.empty()) {
                    showWarning(QString::fromStdString(failure));
                }
            },
            true);
    });
}

void DebuggerFacade::stepWorkItemSlot() {
    stepOrContinue(FUNC_StepWorkItem, false);
}

void DebuggerFacade::stepLocalWorkGroupSlot() {
    stepOrContinue(FUNC_StepWorkGroup, false);
}

void DebuggerFacade::stepGlobalWorkGroupSlot() {
    stepOrContinue(FUNC_StepKernel, false);
}

void DebuggerFacade::continueWorkItemSlot() {
    stepOrContinue(FUNC_ContinueWorkItem, false);
}

// Continuing a work group or the whole kernel asks for the long wait; the steps and the continuing
// of a single work item do not.
void DebuggerFacade::continueLocalWorkGroupSlot() {
    stepOrContinue(FUNC_ContinueLocalWorkGroup, true);
}

void DebuggerFacade::continueGlobalWorkGroupSlot() {
    stepOrContinue(FUNC_ContinueGlobalWorkGroup, true);
}

// Sends the choice and then reads item and group back, so the boxes show what the server reports
// rather than what was typed. Lines and watch values follow, since they depend on the item in
// focus. The text was taken from the boxes when the button was pressed.
void DebuggerFacade::selectOnServer(FunctionByIndex code, const std::string& text) {
    runWhenIdle([this, code, text] {
        if (!sessionOrWarning()) {
            return;
        }
        std::vector<Call> calls;
        calls.push_back(mSession->select(code, text));
        Call item = mSession->readWorkItem();
        item.then = [this] { mView->showWorkItem(mSession->workItem()); };
        calls.push_back(std::move(item));
        Call group = mSession->readWorkGroup();
        group.then = [this] { mView->showWorkGroup(mSession->workGroup()); };
        calls.push_back(std::move(group));
        calls.push_back(currentLinesCall());
        calls.push_back(watchValuesCall());
        runExchanges(
            Exchange::Selecting, std::move(calls),
            [this](const std::string& failure) {
                if (!failure.empty()) {
                    showWarning(QString::fromStdString(failure));
                }
            },
            true);
    });
}

void DebuggerFacade::selectWorkItemSlot() {
    selectOnServer(FUNC_selectWorkItem, mView->workItemText());
}

void DebuggerFacade::selectLocalWorkGroupSlot() {
    selectOnServer(FUNC_selectWorkGroup, mView->workGroupText());
}

// Sends whichever selection is checked. The call is built before queueing, so it carries the
// numbers now in the boxes. In contrast to selectOnServer it neither checks for a session nor
// reads anything back; updateWorkIdx does the reading.
void DebuggerFacade::setWorkItem() {
    // The work group goes with its own function, so the server never waits for an argument of
    // another call.
    const Call select = mView->workItemFollowed()
                            ? mSession->select(FUNC_selectWorkItem, mView->workItemText())
                            : mSession->select(FUNC_selectWorkGroup, mView->workGroupText());
    runWhenIdle([this, select] {
        runExchanges(Exchange::Selecting, {select}, [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
        });
    });
}

void DebuggerFacade::updateWorkIdx() {
    runWhenIdle([this] {
        Call item = mSession->readWorkItem();
        item.then = [this] { mView->showWorkItem(mSession->workItem()); };
        Call group = mSession->readWorkGroup();
        group.then = [this] { mView->showWorkGroup(mSession->workGroup()); };
        runExchanges(Exchange::Reading, {std::move(item), std::move(group)},
                     [this](const std::string& failure) {
                         if (!failure.empty()) {
                             showWarning(QString::fromStdString(failure));
                         }
                     });
    });
}

void DebuggerFacade::updateWatchVariableValues() {
    runWhenIdle([this] {
        runExchanges(Exchange::Reading, {watchValuesCall()}, [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
        });
    });
}

void DebuggerFacade::updateGlobalVariablesTable() {}

// Only the name is used; the view puts a placeholder in the value column until the user opens the
// content.
void DebuggerFacade::addGlobalVariable(std::string name, std::string) {
    mView->addBuffer(name);
}

void DebuggerFacade::showItemData(int row, int) {
    QTableWidgetItem* nameItem = mView->buffersTable()->item(row, 0);
    if (nameItem == nullptr) {
        return;
    }
    // The name is copied because the row may be cleared or moved before the press runs.
    const QString name = nameItem->text();
    runWhenIdle([this, name] {
        runExchanges(Exchange::Reading, {mSession->readBufferContent(name)},
                     [this](const std::string& failure) {
                         if (!failure.empty()) {
                             showWarning(QString::fromStdString(failure));
                             return;
                         }
                         // Taking the content moves it out of the session, and the view then gets
                         // sole ownership. An empty result shows nothing.
                         if (std::unique_ptr<VornakBaseVariable> variable =
                                 mSession->takeBufferContent()) {
                             mView->showBufferContent(std::move(variable));
                         }
                     });
    });
}

// Returns an empty list when no session is open. Callers must test for that and skip runExchanges.
// The selection boxes are disabled already here, before the server has answered.
std::vector<DebuggerFacade::Call> DebuggerFacade::endSessionCalls() {
    if (!mSession->sessionStarted()) {
        return {};
    }
    mView->disableWorkItemSelection();
    return mSession->endSession();
}

void DebuggerFacade::stopDebuggerSlot() {
    runWhenIdle([this] {
        mView->clearDebugTab();
        // Page 0 is "Assign Parameters", the first tab the view adds.
        mView->tabWidget()->setCurrentIndex(0);
        std::vector<Call> calls = endSessionCalls();
        // With no session there is nothing to ask of the server, yet the breakpoints are cleared
        // all the same.
        if (calls.empty()) {
            emit clearBreakPoints();
            return;
        }
        runExchanges(Exchange::Ending, std::move(calls), [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
            emit clearBreakPoints();
        });
    });
}

// Ends the session like the stop action, but leaves the tables, the open tab and the breakpoints
// alone.
void DebuggerFacade::CleanOCLProgramModel() {
    runWhenIdle([this] {
        std::vector<Call> calls = endSessionCalls();
        if (calls.empty()) {
            return;
        }
        runExchanges(Exchange::Ending, std::move(calls), [this](const std::string& failure) {
            if (!failure.empty()) {
                showWarning(QString::fromStdString(failure));
            }
        });
    });
}

// --- Selection boxes ---

void DebuggerFacade::toggelGlobalWorkItem(bool on) {
    if (on) {
        mView->followWorkItem();
    }
}

void DebuggerFacade::toggelLocalWorkGroup(bool on) {
    if (on) {
        mView->followWorkGroup();
    }
}

// --- Argument binding ---

void DebuggerFacade::setDefaultRangeValues(EVornakVariableType type, const std::string& name) {
    mView->arguments().setDefaultRangeValues(type, name);
}

// The rows of the previous kernel go first; clearForm empties the watch and buffer tables as well,
// whose contents belonged to it.
void DebuggerFacade::addArgsToTable(const std::vector<ArgumentBinding>& arguments) {
    mView->clearForm();
    mView->arguments().argumentTable()->addArgsToTable(arguments);
}

CachedVariable* DebuggerFacade::GetVariable(const QString& category, const QString& name) {
    return mView->arguments().argumentTable()->GetVariable(category, name);
}

void DebuggerFacade::assignVarToRow(int row, int col) {
    // Only the "Assigned Variable" column binds; the watch table has no such column.
    if (col != 5 || sender() == mView->watchTable()) {
        return;
    }
    mView->arguments().argumentTable()->assignVarToRow(row, nullptr);
}

void DebuggerFacade::showArgsContextMenu(QPoint pos) {
    // The watch table opens the argument table's menu too, for the argument table's row.
    auto* table = qobject_cast<QTableWidget*>(sender());
    mView->arguments().runMenu(table != nullptr ? table : mView->arguments().table(), pos, true);
}

void DebuggerFacade::unAssignVarFromRow(QPoint pos) {
    mView->arguments().runMenu(mView->arguments().table(), pos, false);
}

void DebuggerFacade::displayVarContent(QString, QString name) {
    mView->arguments().displayVarContent(name);
}

void DebuggerFacade::autoCompleteUniform(UniformLineEdit* edit) {
    mView->arguments().argumentTable()->autoCompleteUniform(edit);
}

void DebuggerFacade::LocalBufferSizeChanged(LocalBufferLineEdit* edit) {
    mView->arguments().argumentTable()->LocalBufferSizeChanged(edit);
}

} // namespace Zavik::OpenCL::Tools
