// ServerClient.h - what both panels' clients of a server process do alike: on the wire, the
// buffers of an exchange (the message sent, the acknowledgement and the result read back) and the
// typed call that fills and checks them, with the ping of an idle server stopped for its length.
// The client holds the rest of the conversation as objects of their own: the server process (its
// port, its start with its output in the server log, the wait until it answers a ping, its end,
// and the adb forward to a server on a device) is server(); where the server runs, and the
// headers a build on a device needs, are device(). How an exchange is watched while it runs, how
// long a starting server is pinged and how an ending one is given time stay with the client's
// owner (Owner), which starts every exchange through beginExchange or runExchange.
//
// The failure of a call is told to the call's `done` as a text; each panel shows it where it shows
// its boxes.
#pragma once

#include "protocol/WireProtocol.h"
#include "serverclient/DeviceLink.h"
#include "serverclient/Messenger.h"
#include "serverclient/ServerClientOwner.h"
#include "serverclient/ServerCommands.h"
#include "serverclient/ServerInstance.h"
#include "serverclient/ServerPing.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class ServerClient {
public:
    // What the client asks of the panel that holds it (ServerClientOwner.h).
    using Owner = ServerClientOwner;

    // `owner` must outlive the client.
    explicit ServerClient(Owner& owner);
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    // One argument of a call: `size` bytes at `data`, or the bytes of several parts end to end
    // (a variable's record: its head, then its values where they are). A large argument of
    // callLaterInPlace goes to the wire from where it is, without a copy.
    struct Argument {
        Argument(const std::vector<char>& bytes) : parts{{bytes.data(), bytes.size()}} {}
        Argument(const char* bytes, std::size_t count) : parts{{bytes, count}} {}
        explicit Argument(std::vector<MessagePart> pieces) : parts(std::move(pieces)) {}
        std::size_t size() const;
        std::vector<MessagePart> parts;
    };
    // What a call does with the result text the server answered with (its bytes up to the first
    // NUL) once every acknowledgement matched.
    enum class ResultCheck {
        None,    // nothing: the caller reads result() or resultText()
        Refusal, // a text is the server's refusal and is thrown as it is
        Error,   // a text is thrown as "Error received from server: " + text
    };

    // One call of function `code` on `messenger`, which the window does not wait for: the
    // function message, then arguments[i] as argument i, each exchange started once the one
    // before it has ended (its thread's end, which comes as an event) and its acknowledgement
    // checked, then the result as `check` says. `done` is told the failure's text once the call
    // is over: "Failed sending function index to server" for the function message, "Error
    // sending arg index " + i + " in function " + FunctionText(code) for an argument, the texts
    // of `check`; or "" when it succeeded (the result is then in result()). The window's thread
    // runs events of its own meanwhile, never an exchange's. Nothing more of the call runs once
    // `messenger` is gone; the arguments are the call's own until then. With `firstIndex`, the
    // arguments go as arguments firstIndex, firstIndex + 1 and so on, for a function whose server
    // reads none before it. The ping is stopped for the call's length and runs again after a
    // call that succeeded or was refused (unless a run holds it); a failed call leaves it
    // stopped, as the failure has been told and a ping would only tell it again.
    using CallDone = std::function<void(const std::string& failure)>;
    void callLater(Messenger& messenger, FunctionByIndex code,
                   std::vector<std::vector<char>> arguments, ResultCheck check, CallDone done,
                   char firstIndex = 0);
    // The same call with arguments that go to the wire from where they are (a large buffer's
    // values): they must stay unchanged until `done` has been told, or `messenger` is gone.
    void callLaterInPlace(Messenger& messenger, FunctionByIndex code,
                          std::vector<Argument> arguments, ResultCheck check, CallDone done);
    // A call whose replies outlast it (a run's start), not waited for: its function message as
    // callLater sends it; then `sending` runs, so that the caller can take the end of the exchange
    // that follows as the end of the call, and the one argument is sent, its acknowledgement
    // awaited as an unwaited exchange awaits it (runExchange). `done` is told the failure's text,
    // or "" once the argument is on its way. The ping stays stopped.
    void startCallLater(Messenger& messenger, FunctionByIndex code, std::vector<char> argument,
                        std::function<void()> sending, CallDone done);
    // While it lives, what the client's exchanges tell of their failures (a connection cut, a
    // wait given up) is kept here instead of being shown, for whoever runs them to tell once with
    // what failed; what the server's error log on this machine says meanwhile comes with it.
    class FailureCapture {
    public:
        explicit FailureCapture(ServerClient& client);
        ~FailureCapture();
        FailureCapture(const FailureCapture&) = delete;
        FailureCapture& operator=(const FailureCapture&) = delete;
        // Why the exchanges failed, one reason a line: the texts kept, then the lines the server
        // logged; empty when nothing was told.
        std::string why() const;
        // Whether an exchange told a failure of its own (not only the server's log).
        bool exchangeFailed() const { return !mTexts.empty(); }

    private:
        friend class ServerClient;
        ServerClient& mClient;
        FailureCapture* mOuter;
        qint64 mLogStart = -1;
        std::vector<std::string> mTexts;
    };
    // The result buffer of the latest exchange, and its text up to its first NUL.
    const std::vector<char>& result() const { return mResult; }
    std::string resultText() const;

    // The ping of the idle server: its timer, its hold, and the ping under way (pingLater).
    ServerPing& ping() { return mPing; }
    const ServerPing& ping() const { return mPing; }

    // Where the server runs (this machine or a device), and the headers staged for a build on a
    // device. What the server's start and end need of it, they read from it when they run.
    DeviceLink& device() { return mDevice; }
    const DeviceLink& device() const { return mDevice; }

    // The server process: its port, its start, its ends.
    ServerInstance& server() { return mServer; }
    const ServerInstance& server() const { return mServer; }

    // Keeps a failure an exchange told for the FailureCapture that lives; false when none does
    // (the owner then tells it itself).
    bool captureFailure(const QString& text);

    // A Messenger on this client's buffers, to `port` (0: set later). The caller owns it.
    std::unique_ptr<Messenger> newMessenger(unsigned int port);
    // The abort message to the server on port() on a connection and buffers of its own, not
    // waited for: `over` is told the exchange's failure ("" when none) once it has ended, unless
    // `context` is gone by then.
    void abortLater(QObject* context, std::function<void(const QString&)> over);

    // Sends a ping without waiting for it, on a connection of its own (ServerPing::send).
    void pingLater();

    // The failure of argument `index` of `code`.
    static std::string argumentFailure(FunctionByIndex code, char index);

private:
    // The tests read the buffers and the frames through it (serverclient/testing).
    friend struct ServerClientProbe;

    Owner& mOwner;

    // The name a call's failure gives `code`; "Invalid function code" for the functions of
    // neither panel's run.
    static std::string FunctionText(FunctionByIndex code);

    // The end of a call whose acknowledgements all matched: the failure `check` makes of the
    // result text ("" when none), the ping started again after a success or a refusal.
    std::string endOfCall(ResultCheck check);
    // A callLater under way: what it sends, and how far it is (-1: the function message).
    struct PendingCall {
        Messenger* messenger;
        FunctionByIndex code;
        // The bytes of the arguments the call holds itself, and where each argument is.
        std::vector<std::vector<char>> owned;
        std::vector<Argument> arguments;
        ResultCheck check;
        CallDone done;
        int sent = -1;
        // The index the first argument goes with.
        char firstIndex = 0;
    };
    // Sends the one argument of a startCallLater on `messenger` without waiting (runExchange),
    // `sending` run just before; `done` is told "" once the server acknowledged it, or the
    // argument's failure.
    void sendUnwaitedArgument(Messenger& messenger, FunctionByIndex code,
                              const std::vector<char>& argument,
                              const std::function<void()>& sending, const CallDone& done);
    // Starts the call of `pending` with its function message.
    void startPending(const std::shared_ptr<PendingCall>& pending);
    // Starts the exchange of the message in the buffer for `pending`; its end comes to
    // pendingExchangeOver.
    void sendPending(const std::shared_ptr<PendingCall>& pending);
    void pendingExchangeOver(std::shared_ptr<PendingCall> pending);

    // Empties mMessage for the next message, giving back the memory of a large one.
    void startMessage();
    // The message of a function call, of one of its arguments and of a ping; each replaces the
    // message before it. With `inPlace`, a large argument is sent from where it is: it must stay
    // unchanged until the exchange has ended.
    void buildFuncMsg(FunctionByIndex code);
    void buildArgumentMsg(int32_t function, char index, const Argument& argument, bool inPlace);
    void buildPingMsg();
    // The ping message built, the acknowledgement buffer emptied, and a Messenger for it to
    // `port`.
    std::unique_ptr<Messenger> newPingExchange(unsigned int port);

    // Appends the acknowledgement the server answers the call `code` (argument `index`, or
    // kNoIndex for the function message) with.
    static void CreateExpectedAck(std::vector<char>& expected, FunctionByIndex code, char index);
    // What the acknowledgement buffer holds after a ping answered: the ping frame, then zeros.
    static std::vector<char> expectedPingAnswer();
    // Equal lengths and equal bytes but the last (the ready byte).
    static bool validateAck(const std::vector<char>& received, const std::vector<char>& expected);
    // Whether `received` acknowledges the call `code` with argument `index`.
    static bool acknowledges(const std::vector<char>& received, FunctionByIndex code, char index);
    // Whether the acknowledgement buffer holds the answer to a ping.
    bool pingAnswered() const { return validateAck(mAck, expectedPingAnswer()); }

    std::vector<char> mMessage;
    std::vector<MessagePart> mMessageParts;
    std::vector<char> mAck;
    std::vector<char> mResult;

    // The ping of the idle server (ping()).
    ServerPing mPing{mOwner};
    FailureCapture* mFailureCapture = nullptr;

    // Where the server runs, and the headers staged there. It goes as the client goes, once the
    // server has, which stops its adb work off the window's thread.
    DeviceLink mDevice;
    // The server process. It goes first as the client goes: a start under way is cancelled while
    // the buffers its ping uses are still there.
    ServerInstance mServer{mDevice,
                           {[this](unsigned int port) { return newPingExchange(port); },
                            [this] { return pingAnswered(); }}};
};

} // namespace Zavik::OpenCL::Tools
