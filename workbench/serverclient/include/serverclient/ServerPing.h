// ServerPing.h - the ping of an idle server: its timer, which asks every kIntervalMs whether the
// server is there; the hold that keeps it stopped for what may outlast its wait; and the one ping
// under way, on a connection of its own, whose end is told to the owner.
#pragma once

#include "serverclient/Messenger.h"
#include "serverclient/ServerClientOwner.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace Zavik::OpenCL::Tools {

class ServerPing {
public:
    // `owner` must outlive the ping.
    explicit ServerPing(ServerClientOwner& owner) : mOwner(owner) {}
    ServerPing(const ServerPing&) = delete;
    ServerPing& operator=(const ServerPing&) = delete;

    // The timer that pings the idle server (none: there is no ping, and none of the below but the
    // hold's news to the owner happens).
    void setTimer(QTimer* timer) { mTimer = timer; }
    // Stopped and started (every kIntervalMs); a held ping does not start.
    void stop();
    void start();
    bool running() const { return mTimer != nullptr && mTimer->isActive(); }

    // A ping sent whose answer has not come yet. Any message built meanwhile (a call, an abort,
    // another ping) cuts it first: a ping only asks whether the server is there, which the
    // exchange that cuts it finds out as well.
    bool underWay() const { return mExchange != nullptr; }
    bool isExchange(const Messenger* messenger) const {
        return messenger != nullptr && messenger == mExchange.get();
    }
    // Sends the ping message `exchange` was made for without waiting for it, through the owner's
    // beginExchange; the owner's pingOver is told whether `answered` says it was answered once its
    // thread has ended (never when it was cut).
    void send(std::unique_ptr<Messenger> exchange, std::function<bool()> answered);
    // Cuts the ping under way, when there is one: its thread is ended and waited for, and its end
    // told to the owner's exchangeEnded.
    void cut();

    // The ping held stopped for as long as this lives (exchanges that may outlast the ping's wait,
    // a run): the calls meanwhile do not start it again. Its end lets go of the hold and starts
    // nothing, as after a failure, unless resume() started the ping first.
    class Hold {
    public:
        explicit Hold(ServerPing& ping);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Ends the hold and starts the ping: what it held went well.
        void resume();

    private:
        ServerPing& mPing;
        bool mHeld = true;
    };
    // Runs `exchange` with the ping held; the ping starts again when it returns, and stays stopped
    // when it throws.
    template <typename Exchange> void whileHeld(Exchange&& exchange) {
        Hold hold(*this);
        exchange();
        hold.resume();
    }

private:
    static constexpr int kIntervalMs = 3000;

    // A hold stops the ping and keeps the calls from starting it; letting go starts nothing.
    void hold();
    void release();

    ServerClientOwner& mOwner;
    QTimer* mTimer = nullptr;
    bool mHeld = false;
    // The connection of the ping under way.
    std::unique_ptr<Messenger> mExchange;
};

} // namespace Zavik::OpenCL::Tools
