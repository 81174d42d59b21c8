// DeviceAdb.h - what the server clients ask adb about a server on an Android device: whether the
// device is attached, the forwards that reach a server there (made, listed, removed), the
// device's server processes on a port, and a file of the server fetched from the device.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Whether adb lists the device `serial` as attached: the state on the serial's own line is
// "device". An empty serial, an adb that does not run and an empty listing all count as offline.
bool CheckRemoteDeviceIsOnline(const QString& serial, const QString& adbPath);

// The forward through which the workbench reaches a server on the device: adb's "forward tcp:port
// tcp:port" for the device `serial`, and the removal of that forward once the server has ended,
// so that no relay stays listening on the port.
// Whether adb made the forward; when it did not (another program holds the port here, the
// device is gone, adb did not answer within `timeoutMs`), `failure` (when given) gets a line
// naming the forward and the device with adb's words.
bool AddServerForward(const QString& adbPath, const QString& serial, unsigned int port,
                      int timeoutMs, std::string* failure = nullptr);
void RemoveServerForward(const QString& adbPath, const QString& serial, unsigned int port);

// One forward adb keeps: the device, the local port and the device's port.
struct ListedForward {
    std::string serial;
    unsigned int local = 0;
    unsigned int remote = 0;
};
// The tcp forwards adb keeps ("forward --list"); none when adb cannot list them.
std::vector<ListedForward> ListForwards(const std::string& adbPath);
// A forward to the device's `port` from a free port of this machine (the port the device uses
// may be taken here meanwhile); that local port, 0 when none could be made.
unsigned int ForwardFromFreePort(const std::string& adbPath, const std::string& serial,
                                 unsigned int port);

// The processes of the device's server on `port`, as the device lists them ("ps -A -o PID,ARGS":
// the server's program, then the port); `known` is false when the device could not list them.
std::vector<std::string> DeviceServerProcesses(const std::string& adbPath,
                                               const std::string& serial, unsigned int port,
                                               bool& known);
// Sends `signal` ("-TERM", "-KILL") to the processes `pids` from the device's shell.
void SignalDeviceProcesses(const std::string& adbPath, const std::string& serial,
                           const char* signal, const std::vector<std::string>& pids);

// Fetches the server's file `name` from the device's working directory to `path`, whatever was
// at `path` made way first; whether adb fetched it. Quietly (a missing file is told by the
// result alone) unless `failure` is given: it then gets one line naming the pull and adb's words,
// or why adb did not end (its limit, the device's name).
bool PullServerFile(const QString& adbPath, const QString& serial, const QString& name,
                    const QString& path, int timeoutMs, std::string* failure = nullptr);

} // namespace Zavik::OpenCL::Tools
