// AnalyzerConnection.h - an analysis panel's server: the process it starts and supervises on a
// free port, and the message layer the panel's operations speak to it with.
//
// The panel owns one AnalyzerConnection and gives it the PanelHooks through which boxes are shown
// and its form is reset. The connection holds the panel's ServerClient (client()), through which
// the panel calls its server; calls tell their failures as the core says (ServerClient.h), and the
// panel shows them.
#pragma once

#include "analysis/AckWait.h"
#include "analysis/PanelHooks.h"
#include "protocol/KernelAnalysisResults.h"
#include "protocol/WireProtocol.h"
#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace Zavik::OpenCL::Tools {

class AnalyzerConnection : public QObject, private ServerClient::Owner {
    Q_OBJECT

public:
    // `hooks` and `wait` (how long an exchange runs before the time-out question) must
    // outlive this object.
    AnalyzerConnection(PanelHooks& hooks, AckWait& wait, QObject* parent = nullptr);
    // Hands the server over to its end (ServerInstance::retireServer): the abort message to an
    // active server, whose failure goes to the terminal only, as the panel's boxes may be gone by
    // then, and its grace. Nothing of it waits on the window's thread.
    ~AnalyzerConnection() override;

    // The client of the panel's server: its calls, its ping, its process and its port.
    ServerClient& client() { return mClient; }
    const ServerClient& client() const { return mClient; }

    // The same end while the panel is there: a failure of the abort is shown through the hooks
    // as long as the connection lives.
    void abortServer();
    // The abort message to an active server, which is no longer taken for active; a failure goes
    // to the terminal only, and the process is not waited for. `sent` is told once the server
    // has taken the message (its connection's end) while the connection lives, or at once when
    // no server is active.
    void sendAbortMessage(const std::function<void()>& sent = {});

    // --- Message layer (the frames, buffers, typed call and acknowledgement check are the
    // ServerClient's) ---
    // Starts one exchange of `messenger` and returns at once while it goes on: its
    // acknowledgement comes as Messenger::acknowledgementRead (the panel's calls go as
    // ServerClient::callLater sends them). Throws when another exchange is under way.
    void sendMessageToServer(Messenger* messenger);

    // A Messenger on this connection's buffers and port, its error texts shown by
    // handleMessengerException. The caller owns it.
    Messenger* makeMessenger();

    // --- Server process ---
    // Starts the panel's server on a free port (ServerInstance::startOnFreePort) and returns at
    // once; what kept it from answering is shown in a box once the start is over, and then
    // `over` is told (client().server().serverActive() says whether a server answered). Nothing is
    // told when the connection goes first.
    void createKernelAnalyzer(const std::function<void()>& over = {});
    // The server's program and its arguments without the port (serverProgram(),
    // serverArguments()).
    void buildVNServerExecuteCommand();
    // The server is gone: no longer active, and the panel told (PanelHooks::serverGone).
    void resetVNAfterServerFailure();
    // For an output `path` on the device as the results name it (kDeviceWorkDir, a file name
    // and kDownloadSuffix): fetches the file into a folder of this connection's own off the
    // window's thread, and tells `then` the copy's path once it is here. A fetch that fails (or
    // that adb does not answer within its limit) is told in one warning box naming the device,
    // the pull and adb's words, and `then` is not told; nor is it for another path, for a file
    // already on its way, or once the connection has gone (its pull is then killed).
    void convertAndroidFileToLocal(const std::string& path,
                                   std::function<void(const QString& local)> then);
    // The server's standard output log, temporary directory + "/VNLog" + port + ".txt".
    QString serverLogPath() const;
    // The server's error log, temporary directory + "VNError" + port + ".log".
    QString errorLogPath() const;
    // The error log's text from byte `from` on, fetched first from a device off the window's
    // thread: `then` is told whether there was one to read and its text, and for a device's log
    // that could not be fetched why not (adb's words, or its limit). At once for a server on this
    // machine; never once the connection has gone.
    using LogRead = std::function<void(bool readable, const QString& text, const QString& why)>;
    void readServerErrorLog(qint64 from, LogRead then);
    // The bytes the error log holds now (0 for a server on a device, or none yet).
    qint64 serverErrorLogSize() const;
    // Ends the server while `run` (the analysis' exchange) waits for it: the abort message at
    // once, and the run's connection cut once the server has taken it; the process's end (killed
    // when it does not end in the time an aborted server gets) is not waited for on the window's
    // thread, and not reported as a failure. Once it has ended, `stopped` is told what the server's
    // error log says from byte `logFrom` on beyond its end on the abort (the kernel it could not
    // stop), or "". Nothing is told when the connection goes first.
    void stopRunningServer(Messenger* run, qint64 logFrom,
                           const std::function<void(const QString&)>& stopped);
    // Shows a text in the panel's Error Log window.
    void showErrorLog(const QString& text) { mHooks.showErrorLog(text); }

    // An exchange of the panel's own (not the idle server's ping, which any exchange cuts).
    bool exchangeUnderWay() const {
        return mCurrentMessenger && !mClient.ping().isExchange(mCurrentMessenger.data()) &&
               mCurrentMessenger->isRunning();
    }
    // Whether the loss of the server's device has been told since its start: a call that failed
    // by it has nothing more to tell.
    bool deviceLossTold() const { return mDeviceLossTold; }
    // Tells a failed call's box through `tell`, unless the loss of the server's device is its
    // cause (told in a box of its own). While adb is being asked whether the device went (after
    // a broken connection, an unanswered ping or the server's end), the box waits for the answer.
    void tellCallFailure(std::function<void()> tell);

    // Takes a server that runs already on `port` as this panel's, without a process of its own
    // (a stand-in server of a test); forgetServer lets it go without an abort message.
    void adoptServer(uint32_t port);
    void forgetServer() { mClient.server().setServerActive(false); }

    // --- The server's output dumps ---
    // Notes the dump files of `results` that a server on this machine wrote. A server removes its
    // dumps when it ends; one that is killed or dies cannot, and the panel removes them then.
    void noteServerOutputs(const std::vector<KernelAnalysisResults>& results);
    // Removes the noted dumps that are still there and forgets them.
    void removeServerOutputs();
    // The paths of the noted dumps, which are forgotten.
    QStringList takeServerOutputs();

    // --- State the tab and the panel read (the server's own is the ServerClient's) ---
    // The device the running server was started on.
    const QString& serverSerial() const { return mServerSerial; }
    // Names the device of a server this connection did not start (adoptServer).
    void setServerSerial(const QString& serial) { mServerSerial = serial; }
    // Whether the time-out question is due while an exchange runs.
    bool ackTimerRunning() const;

    // How long an exchange runs before the time-out question: the wait the panels of a
    // window share, which grows each time the user keeps waiting.
    AckWait& ackWait() { return mAckWait; }

    // The mark the results display appends to output paths on the device.
    static const QString kDownloadSuffix;
    // Where the server on the device writes its output files and its error log.
    static const QString kDeviceWorkDir;

signals:
    // An exchange of the panel's own has ended (not a ping).
    void exchangeOver();

public slots:
    void handleMessengerException(QString text);
    void handleMessengerTimedOut();
    void triggerSendPingToServer();
    void handleVNServerError(QProcess::ProcessError error);
    void handleVNServerFinished(int exitCode, QProcess::ExitStatus status);

private:
    // The argument of a run's start goes as sendMessageToServer sends it: a thrown text when
    // another exchange is under way.
    void runExchange(Messenger& messenger) override;
    // The exchanges of a callLater: the time-out question while they run, and the same refusal
    // of a second exchange while one is under way.
    void beginExchange(Messenger& messenger) override;
    void exchangeEnded(Messenger& messenger) override;
    // The acknowledgement of an exchange started by runExchange: as long as one of a callLater
    // runs before its time-out question.
    int acknowledgementWaitMs() const override;
    // The idle server's ping was not answered: the server is let go, and the user told.
    void pingOver(bool answered) override;
    // The failure of an exchange shown (the box, or the Error Log for a configuration's).
    void tellExchangeFailure(const QString& text);
    // The rest of stopRunningServer once the run's connection is cut: the process's end watched.
    void watchStoppedServer(qint64 logFrom, const std::function<void(const QString&)>& stopped);
    // Fetches `fileName` of the device's working directory into `localPath` off the window's
    // thread, adb limited to `limitMs`: `then` is told whether it was fetched and, when adb
    // failed, why (naming the device, the pull and adb's words or its limit); at once and
    // without a reason when there is no private place for it (`localPath` empty: none). Never
    // once the connection has gone.
    using FetchDone = std::function<void(bool fetched, const QString& why)>;
    void fetchDeviceFile(const QString& fileName, const QString& localPath, int limitMs,
                         FetchDone then);
    // For a server on a device that adb no longer lists as online: lets the server go (left for
    // the next start to end) and shows the device's box, without the window waiting on adb: adb
    // is asked off the window's thread, and `then` is told whether the loss was told (at once
    // when no adb is asked: a server on this machine, or one let go already; a failure that
    // follows one already told tells nothing more). Nothing is told when the server asked about has
    // been let go meanwhile, or the connection has gone.
    void tellDeviceGoneLater(std::function<void(bool told)> then);
    // Asks adb off the window's thread whether the server's device has gone: `then` is told
    // whether the server asked about is still this connection's, and the box of the device's loss
    // (empty when it has not gone). Nothing is told once the connection has gone.
    void askDeviceGone(std::function<void(bool sameServer, const QString& deviceGone)> then);
    // The time-out question about the exchange under way, when it has moved nothing since the
    // last time (see handleMessengerTimedOut).
    void askAboutStalledExchange();
    // Lets the server go and shows the box `deviceGone` of its device's loss.
    void tellDeviceLoss(const QString& deviceGone);
    // The idle server did not answer its ping, on a device that is still there: the server is let
    // go and the user told that the connection is lost.
    void tellConnectionLost();
    // The rest of handleVNServerFinished once the device is known not to have gone: the server's
    // end, as it ended, with what its error log says (fetched first from a device).
    void tellServerEnd(int exitCode, QProcess::ExitStatus status);
    // The rest of tellServerEnd once the log has been read (`readable`: its `text`; `why` a
    // device's log could not be fetched).
    void tellServerEndWithLog(bool crashed, int exitCode, bool readable, const QString& text,
                              const QString& why);
    // A broken connection whose device has not gone: told once, by the server's end when it
    // ends soon, else as the exchange's failure.
    void tellBrokenConnection(const QString& text);
    // How long a failed exchange whose server still runs waits, as an event, for the server's
    // end to tell it instead.
    static constexpr int kServerEndNoticeMs = 2000;

    // Made first and gone last, as the rest of the connection works on it.
    ServerClient mClient;
    AckWait& mAckWait;
    // Fires every mAckWait.ms() while an exchange of a callLater runs: the time-out question.
    QTimer* mAckTimer;
    PanelHooks& mHooks;
    // Keeps an idle server connection alive (ServerPing); runs at the ping's interval
    // while a server is up and no exchange of the panel is under way.
    QTimer* mPingTimer;
    QPointer<Messenger> mCurrentMessenger;
    QString mServerSerial;
    // File names in the temporary directory (ServerFileName).
    std::set<QString> mServerOutputs;
    // The folder of the files fetched from the device for the server of the moment; it goes
    // with that server.
    std::unique_ptr<QTemporaryDir> mFetched;
    bool mAskingTimeout = false;
    // adb is being asked whether the device of a stalled exchange has gone.
    bool mAskingDevice = false;
    // The bytes the current exchange had moved when the ack timer last fired.
    uint64_t mMovedAtLastTimeout = 0;
    // The loss of the device was told, and nothing of the server is left to tell of it.
    bool mDeviceLossTold = false;
    // How many questions to adb whether the device went are under way, and the boxes of failed
    // calls that wait for their answers (tellCallFailure).
    int mDeviceChecks = 0;
    std::vector<std::function<void()>> mHeldFailures;
    // The local copies of device files whose fetch is under way.
    std::set<QString> mPulling;
    // How long the pull of an output file may take: a large dump over a slow link takes minutes.
    static constexpr int kOutputPullLimitMs = 300000;
};

} // namespace Zavik::OpenCL::Tools
