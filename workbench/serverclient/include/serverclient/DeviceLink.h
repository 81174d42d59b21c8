// DeviceLink.h - where a client's server runs: on this machine, or on a device reached through
// adb (its serial and the adb's path); and, for a server on a device, the headers a build there
// needs, staged on the device before the build and removed once it is over.
#pragma once

#include "common/DeviceStaging.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace Zavik::OpenCL::Tools {

class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Where the server runs: this machine, or the device serial() reached through the adb at
    // adbPath().
    bool remote() const { return mRemote; }
    const QString& serial() const { return mSerial; }
    const QString& adbPath() const { return mAdbPath; }
    // Where the next server runs: on the device `serial` when `remote` (else on this machine),
    // through the adb at `adbPath`.
    void choose(bool remote, const QString& serial);
    void setAdbPath(const QString& adbPath) { mAdbPath = adbPath; }

    // The headers `source` includes through `options`, for a server on a device: staged there
    // (DeviceStaging) before the server starts and builds (a build cannot succeed without them),
    // and removed once the build is over, however it ended. The staging runs off the window's
    // thread (RunDeviceWork), and `done` is told on the window's thread "Failed to push include
    // files to Android device\n" and the cause when the headers cannot be staged (what was
    // staged by then removed again), or "" once they are; at once for a server on this machine,
    // where nothing is staged, and never once this link (with its client) is gone (its adb is
    // then stopped).
    using HeadersDone = std::function<void(const std::string& failure)>;
    void pushHeadersLater(const std::string& source, const std::string& options, HeadersDone done);
    // The removal goes off the window's thread; one that adb does not answer leaves the staging's
    // claim for the next start that reaches the device.
    void removeHeaders();
    // The build options the server builds with: `options`, on a device pointed at the staged
    // headers (once they are staged).
    std::string serverBuildOptions(const std::string& options) const;
    // A build log of the server with the device's copies of the headers named by their paths on
    // this machine.
    QString hostPathsIn(const QString& log) const;

private:
    bool mRemote = false;
    QString mSerial;
    QString mAdbPath;

    // The headers staged for the latest build on a device, and the options that point the
    // server's build at them.
    std::unique_ptr<DeviceStaging> mHeaderStaging;
    std::string mDeviceBuildOptions;

    // What the link's adb work off the window's thread reports to: it goes first as the link
    // goes, which stops that work.
    std::unique_ptr<QObject> mWorkContext = std::make_unique<QObject>();
};

} // namespace Zavik::OpenCL::Tools
