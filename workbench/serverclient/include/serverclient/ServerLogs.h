// ServerLogs.h - the logs of a server on this machine's side: its standard output log and its
// error log by port, what its error log says from a point on, and the removal of the logs that
// no workbench holds any more.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The server's standard output, temporary directory + "/VNLog" + port + ".txt", and its error
// log, temporary directory + "VNError" + port + ".log". Throw the temporary directory's failure.
QString ServerLogPath(unsigned int port);
QString ServerErrorLogPath(unsigned int port);

// How long the error log of the server on `port` is now (0 when there is none), -1 when there is
// no temporary directory to hold one.
qint64 ServerErrorLogSize(unsigned int port);
// The lines the server on `port` added to its error log after its first `from` bytes (none when
// the log is not longer), each without the words a failure of a server's thread begins with;
// empty lines left out.
std::vector<std::string> ServerErrorLogLines(unsigned int port, qint64 from);

// Where the error log of a server on a device is fetched from: through the adb at `adbPath`,
// from the device `serial`, waiting at most `timeoutMs`.
struct DeviceLogSource {
    QString adbPath;
    QString serial;
    int timeoutMs = 0;
};
// The text the server on `port` wrote to its error log from `from` on (from its beginning when
// the log was written anew since), up to its first NUL and trimmed. With `device`, the log is
// fetched from the device first (quietly: a log that is not there is no failure of its own),
// read whole and not kept. Never read through a link, nor waited on as a FIFO.
std::string ServerErrorLogText(unsigned int port, qint64 from,
                               const DeviceLogSource* device = nullptr);

// Removes the server logs of the temporary directory that no workbench holds: those that
// workbenches which were killed, or whose servers were killed, left.
void RemoveLogsOfEndedServers();

} // namespace Zavik::OpenCL::Tools
