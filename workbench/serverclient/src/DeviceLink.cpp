#include "serverclient/DeviceLink.h"

#include "serverclient/DeviceWork.h"

#include "common/AdbCommand.h"
#include "common/DeviceStaging.h"

#include <atomic>
#include <utility>

namespace Zavik::OpenCL::Tools {

void DeviceLink::choose(bool remote, const QString& serial) {
    mRemote = remote;
    mSerial = serial;
}

namespace {

// A staging made off the window's thread. One whose link went meanwhile is not removed from
// here (the window's thread does not wait on adb): its claim stays for the next start that
// reaches the device.
struct HeadersStep {
    std::unique_ptr<DeviceStaging> staging;
    std::string options;
    std::string failure;
    ~HeadersStep() {
        if (staging) {
            const std::atomic<bool> stopped{true};
            const AdbCallLimits limits(&stopped, 0);
            staging.reset();
        }
    }
};

} // namespace

void DeviceLink::pushHeadersLater(const std::string& source, const std::string& options,
                                  HeadersDone done) {
    removeHeaders();
    if (!mRemote) {
        done(std::string());
        return;
    }
    auto step = std::make_shared<HeadersStep>();
    RunDeviceWork(
        mWorkContext.get(), kDeviceWorkLimitMs,
        [step, adb = mAdbPath.toStdString(), serial = mSerial.toStdString(), source, options] {
            // What builds of gone workbenches left on the device goes first.
            step->staging = std::make_unique<DeviceStaging>(adb, serial);
            if (!step->staging->stageHeaders(source, options, step->options, step->failure)) {
                // What was staged by then goes again, from this thread.
                step->staging.reset();
            }
        },
        [this, step, done = std::move(done)] {
            if (!step->staging) {
                done("Failed to push include files to Android device\n" + step->failure);
                return;
            }
            mHeaderStaging = std::move(step->staging);
            mDeviceBuildOptions = step->options;
            done(std::string());
        });
}

void DeviceLink::removeHeaders() {
    if (!mHeaderStaging) {
        return;
    }
    std::shared_ptr<DeviceStaging> staging(std::move(mHeaderStaging));
    RunDeviceWork(nullptr, kDeviceWorkLimitMs, [staging] { staging->remove(); }, {});
}

std::string DeviceLink::serverBuildOptions(const std::string& options) const {
    return mHeaderStaging ? mDeviceBuildOptions : options;
}

QString DeviceLink::hostPathsIn(const QString& log) const {
    return mHeaderStaging ? QString::fromStdString(mHeaderStaging->hostPaths(log.toStdString()))
                          : log;
}

} // namespace Zavik::OpenCL::Tools
