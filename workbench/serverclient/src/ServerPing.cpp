/*
 * Keeps the timer that paces pings and the single exchange in flight, telling the owner of each
 * change. An exchange ends through its thread's finished signal, or early through cut().
 */
#include "serverclient/ServerPing.h"

#include "common/KitError.h"

#include <QThread>

namespace Zavik::OpenCL::Tools {

void ServerPing::stop() {
    if (mTimer != nullptr) {
        mTimer->stop();
    }
}

void ServerPing::start() {
    if (mTimer != nullptr && !mHeld) {
        mTimer->start(kIntervalMs);
    }
}

void ServerPing::hold() {
    stop();
    mHeld = true;
    mOwner.pingHoldChanged(true);
}

void ServerPing::release() {
    mHeld = false;
    mOwner.pingHoldChanged(false);
}

ServerPing::Hold::Hold(ServerPing& ping) : mPing(ping) {
    mPing.hold();
}

// Without an earlier resume(), this permits start() again but leaves the timer stopped.
ServerPing::Hold::~Hold() {
    if (mHeld) {
        mPing.release();
    }
}

void ServerPing::Hold::resume() {
    if (mHeld) {
        // Cleared first so the destructor does not release again; release() must come before
        // start(), which does nothing while held.
        mHeld = false;
        mPing.release();
        mPing.start();
    }
}

void ServerPing::cut() {
    if (mExchange) {
        mExchange->cancel();
        mExchange->wait();
        mOwner.exchangeEnded(*mExchange);
        // Destroying the messenger drops a finished signal still queued for it, so a cut exchange
        // never reaches pingOver().
        mExchange.reset();
    }
}

void ServerPing::send(std::unique_ptr<Messenger> exchange, std::function<bool()> answered) {
    mExchange = std::move(exchange);
    Messenger* messenger = mExchange.get();
    const QMetaObject::Connection over = QObject::connect(
        messenger, &QThread::finished, messenger,
        [this, messenger, answered = std::move(answered)] {
            // The thread emits finished just before it really ends.
            messenger->wait();
            mOwner.exchangeEnded(*messenger);
            const bool wasAnswered = answered();
            // It goes once its end has been delivered.
            mExchange.release()->deleteLater();
            mOwner.pingOver(wasAnswered);
        },
        Qt::SingleShotConnection);
    try {
        mOwner.beginExchange(*messenger);
    } catch (const KitError&) {
        QObject::disconnect(over);
        mExchange.reset();
        mOwner.pingOver(false);
    }
}

} // namespace Zavik::OpenCL::Tools
