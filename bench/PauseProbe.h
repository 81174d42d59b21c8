// PauseProbe.h - the window's longest pause as an assistive tool meets it, for the benchmarks
// that measure one.
#pragma once

#include <QAccessible>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace pausebench {

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every `everyMs` from a thread of its own, a trivial accessibility question (the accessible name
// of `window`) posted to the GUI thread; the longest time from a question to its answer while it
// lives. Made and ended on the GUI thread.
class PauseProbe {
public:
    explicit PauseProbe(QWidget* window, int everyMs = 100)
        : mWindow(window), mEveryMs(everyMs), mContext(new QObject) {
        mThread = std::thread([this] { run(); });
    }
    ~PauseProbe() { stop(); }
    // Ends the probe (an unanswered question counts up to now) and gives the longest pause.
    double stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mChanged.notify_all();
        if (mThread.joinable()) {
            mThread.join();
        }
        // A question still posted goes with its context.
        mContext.reset();
        return mLongest;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mDone) {
            const double asked = Seconds();
            const unsigned question = ++mAsked;
            QMetaObject::invokeMethod(
                mContext.get(),
                [this, question] {
                    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(mWindow);
                    if (face != nullptr) {
                        face->text(QAccessible::Name);
                    }
                    std::lock_guard<std::mutex> guard(mMutex);
                    mAnswered = question;
                    mChanged.notify_all();
                },
                Qt::QueuedConnection);
            mChanged.wait(lock, [&] { return mDone || mAnswered == question; });
            mLongest = std::max(mLongest, Seconds() - asked);
            mChanged.wait_until(
                lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(mEveryMs),
                [&] { return mDone; });
        }
    }

    QWidget* mWindow;
    int mEveryMs;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::unique_ptr<QObject> mContext;
    std::thread mThread;
    bool mDone = false;
    unsigned mAsked = 0;
    unsigned mAnswered = 0;
    double mLongest = 0;
};

} // namespace pausebench
