#include "serverclient/DeviceWork.h"

#include "common/AdbCommand.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// One piece of device work: its thread, its stop flag and what follows it. It lives under the
// application, whose end stops and waits for whatever still runs.
class DeviceWorkRun : public QObject {
public:
    DeviceWorkRun(QObject* context, int limitMs, std::function<void()> work,
                  std::function<void()> then)
        : QObject(QCoreApplication::instance()), mContext(context), mHasContext(context != nullptr),
          mThen(std::move(then)) {
        if (context != nullptr) {
            // At once, not as an event: the adb that runs for a context that went is killed now.
            connect(context, &QObject::destroyed, this, [this] { mStop = true; });
        }
        mThread = QThread::create([this, limitMs, work = std::move(work)] {
            const AdbCallLimits limits(&mStop, limitMs);
            work();
        });
        connect(mThread, &QThread::finished, this, &DeviceWorkRun::finished);
        mThread->start();
    }
    ~DeviceWorkRun() override {
        mStop = true;
        mThread->wait();
        delete mThread;
    }
    DeviceWorkRun(const DeviceWorkRun&) = delete;
    DeviceWorkRun& operator=(const DeviceWorkRun&) = delete;

private:
    void finished() {
        mThread->wait();
        const bool goOn = !mStop && (!mHasContext || mContext != nullptr);
        const std::function<void()> then = std::move(mThen);
        mThen = nullptr;
        deleteLater();
        if (goOn && then) {
            then();
        }
    }

    QPointer<QObject> mContext;
    bool mHasContext;
    std::function<void()> mThen;
    std::atomic<bool> mStop{false};
    QThread* mThread = nullptr;
};

} // namespace

void RunDeviceWork(QObject* context, int limitMs, std::function<void()> work,
                   std::function<void()> then) {
    if (QCoreApplication::instance() == nullptr) {
        {
            const AdbCallLimits limits(nullptr, limitMs);
            work();
        }
        if (then) {
            then();
        }
        return;
    }
    new DeviceWorkRun(context, limitMs, std::move(work), std::move(then));
}

} // namespace Zavik::OpenCL::Tools
