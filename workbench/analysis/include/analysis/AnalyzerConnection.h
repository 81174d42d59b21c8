// AnalyzerConnection.h - an analysis panel's server: the process it starts and supervises on a
// free port, and the message layer the panel's operations speak to it with.
//
// The panel owns one AnalyzerConnection and gives it the PanelHooks through which boxes are shown
// and its form is reset. Operations throw std::string; the panel catches and shows them.
#pragma once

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

#include <set>
#include <string>
#include <vector>

class QTimer;

namespace Zavik::OpenCL::Tools {

class AnalyzerConnection : public QObject, public ServerClient {
    Q_OBJECT

public:
    // `hooks` must outlive this object.
    AnalyzerConnection(PanelHooks& hooks, QObject* parent = nullptr);
    // Sends the abort message to an active server and waits for the process to end; a failure
    // goes to the log only, as the panel's boxes may be gone by then.
    ~AnalyzerConnection() override;

    // The panel's own ending: the abort message to an active server, a failure shown through the
    // hooks, and the wait for the process. The panel calls it from its destructor.
    void abortServer();

    // --- Message layer (the frames, buffers and acknowledgement check are the ServerClient's) ---
    void buildArgMsg(FunctionByIndex code, char index, const std::vector<char>& data);

    // Runs one exchange of `messenger`. With `wait`, keeps processing events until it ended
    // (asking whether to keep waiting each time the ack timer fires); without, returns after
    // 100 ms while the exchange goes on. Throws when another exchange is under way.
    void sendMessageToServer(Messenger* messenger, bool wait);
    void sendFuntionIndexToServer(Messenger* messenger, FunctionByIndex code);
    template <typename T>
    void sendArgumentToServer(Messenger* messenger, FunctionByIndex code, char index,
                              const T* value, bool wait) {
        sendArgumentBytes(messenger, code, index, payloadOf(*value), wait);
    }
    // Sends argument `index` of `code` with `payload` as its bytes; throws "Error sending arg
    // index " + index + " in function " + the function's name on a wrong acknowledgement.
    void sendArgumentBytes(Messenger* messenger, FunctionByIndex code, char index,
                           const std::vector<char>& payload, bool wait);
    // The same for the `size` bytes at `data`, which go into the frame without a copy between.
    void sendArgumentBytes(Messenger* messenger, FunctionByIndex code, char index, const char* data,
                           std::size_t size, bool wait);
    // Throws "Error received from server: " + the result text when it is not empty.
    void checkResultForError() const;
    static std::string stringifyFunctionCode(FunctionByIndex code);

    // A Messenger on this connection's buffers and port, its error texts shown by
    // handleMessengerException. The caller owns it.
    Messenger* makeMessenger();

    // --- Server process ---
    void createKernelAnalyzer();
    void buildVNServerExecuteCommand();
    void sendPingToServer();
    void resetVNAfterServerFailure();
    bool checkRemoteDeviceIsOnline();
    void convertAndroidFileToLocal(std::string& path);
    // The server's standard output log, temporary directory + "/VNLog" + port + ".txt".
    QString serverLogPath() const;
    // The server's error log, temporary directory + "VNError" + port + ".log".
    QString errorLogPath() const;

    bool exchangeUnderWay() const { return mCurrentMessenger && mCurrentMessenger->isRunning(); }

    // --- The server's output dumps ---
    // Notes the dump files of `results` that a server on this machine wrote. A server removes its
    // dumps when it ends; one that is killed or dies cannot, and the panel removes them then.
    void noteServerOutputs(const std::vector<KernelAnalysisResults>& results);
    // Removes the noted dumps that are still there and forgets them.
    void removeServerOutputs();

    // --- State the tab and the panel set and read (the server's own is the ServerClient's) ---
    // The device the running server was started on, and the program that started it.
    QString mServerSerial;
    QString mServerProgram;

    // Shared by all panels, grows each time the user keeps waiting.
    static int mMaxAckTimeout;

    QTimer* mAckTimer;
    // Keeps an idle server connection alive; runs every kPingIntervalMs while a server is up.
    QTimer* mPingTimer;
    static constexpr int kPingIntervalMs = 3000;

    // The mark the results display appends to output paths on the device.
    static const QString kDownloadSuffix;
    // Where the server on the device writes its output files and its error log.
    static const QString kDeviceWorkDir;

public slots:
    void handleMessengerException(QString text);
    void handleMessengerTimedOut();
    void triggerSendPingToServer();
    void handleVNServerError(QProcess::ProcessError error);
    void handleVNServerFinished(int exitCode, QProcess::ExitStatus status);

private:
    // Every exchange of the core runs as sendMessageToServer: the time-out question, and a
    // thrown text when another exchange is under way.
    void runExchange(Messenger& messenger, bool wait) override;
    static std::vector<char> payloadOf(const QByteArray& value);
    static std::vector<char> payloadOf(unsigned long value);
    static std::vector<char> payloadOf(EVornakComponenet value);
    static std::vector<char> payloadOf(unsigned int value);
    // Sends the abort message; returns the error text of the exchange (empty when none).
    QString sendAbort();

    PanelHooks& mHooks;
    QPointer<Messenger> mCurrentMessenger;
    // File names in the temporary directory.
    std::set<QString> mServerOutputs;
    bool mAskingTimeout = false;
};

} // namespace Zavik::OpenCL::Tools
