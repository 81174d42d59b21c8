// ServerClientOwner.h - what a client of a server process (ServerClient) and its ping
// (ServerPing) ask of the panel that holds them: how its exchanges are started and watched, what
// holding the ping means beside its timer, and what an unanswered ping calls for.
#pragma once

#include "serverclient/Messenger.h"

namespace Zavik::OpenCL::Tools {

class ServerClientOwner {
public:
    virtual ~ServerClientOwner() = default;

    // What holding the ping means beside its timer: a client that has none may wait longer for
    // the exchanges of a hold. Told as a hold begins (`held`) and ends.
    virtual void pingHoldChanged(bool held) { (void)held; }

    // Starts one exchange of the message now in the message buffer on `messenger` and returns at
    // once: the exchange goes on by itself, its acknowledgement comes as
    // Messenger::acknowledgementRead. The owner tells about a failure in its own way.
    virtual void runExchange(Messenger& messenger) = 0;
    // Starts one exchange of a callLater on `messenger` without waiting for it; its thread's end
    // is the exchange's end, after which exchangeEnded is told. An owner that keeps track of its
    // exchanges (their time-out question) begins and ends that here. May throw as runExchange
    // does; the call then fails with that text.
    virtual void beginExchange(Messenger& messenger) { messenger.sendCommandToServer(); }
    // How long the acknowledgement of an exchange started by runExchange may take before the call
    // fails (-1: no limit).
    virtual int acknowledgementWaitMs() const { return -1; }
    virtual void exchangeEnded(Messenger& messenger) { (void)messenger; }

    // A ping sent by ServerClient::pingLater is over: whether it was answered.
    virtual void pingOver(bool answered) { (void)answered; }
};

} // namespace Zavik::OpenCL::Tools
