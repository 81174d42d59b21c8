// ServerCommands.h - what both panels' server clients share about their server process: the free
// port it listens on, the online test of an Android device, the command that starts it and the
// names of its logs. Nothing here shows anything; each client tells its user in its own way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace Zavik::OpenCL::Tools {

// The first port of [minPort, maxPort) that no socket of `listing` uses (no ":" + port with no
// digit after it, on a line of a socket other than one in TIME_WAIT); 0 when there is none.
unsigned int FirstFreePort(const QString& listing, unsigned int minPort, unsigned int maxPort);
// FirstFreePort over this machine's socket listing (netstat -an), skipping a port that cannot be
// bound as a server binds its own.
unsigned int FirstFreeLocalPort(unsigned int minPort, unsigned int maxPort);

// Whether adb lists the device `serial` as attached: the state on the serial's own line is
// "device". An empty serial, an adb that does not run and an empty listing all count as offline.
bool CheckRemoteDeviceIsOnline(const QString& serial, const QString& adbPath);

// The program that runs a server, with its arguments up to the port: this machine's VNServer64
// beside the workbench (an empty program when there is none), or the device's 32-bit server
// through adb.
QString ServerCommand(bool remote, const QString& adbPath, const QString& serial,
                      QStringList& arguments);

// The forward through which the workbench reaches a server on the device: adb's "forward tcp:port
// tcp:port" for the device `serial`, and the removal of that forward once the server has ended,
// so that no relay stays listening on the port.
// Whether adb made the forward.
bool AddServerForward(const QString& adbPath, const QString& serial, unsigned int port,
                      int timeoutMs);
void RemoveServerForward(const QString& adbPath, const QString& serial, unsigned int port);

// Sends the abort message to the server on 127.0.0.1:`port` and keeps the connection open until
// the server has closed it (the server refuses a peer it can no longer tell the owner of), at
// most `waitMs`. Whether a connection was made.
bool AbortServerAt(unsigned int port, int waitMs);
// Whether a server on 127.0.0.1:`port` answers a ping within `waitMs`.
bool PingServerAt(unsigned int port, int waitMs);

// A forward, and the server on the device behind it, outlive the workbench that made them when
// the workbench is killed: adb's own server keeps the forward, and a server started through adb
// keeps running on the device. So that the next start can tell such a forward from one in use, a
// workbench holds a lock on a file of the temporary directory named after the port
// (ForwardClaimPath), which names the device, while its forward lives; the kernel lets the lock
// go when the workbench ends, however it ends. ClaimForward takes the lock and writes the serial
// (-1 when the file cannot be made: the forward is then unclaimed), ReleaseForwardClaim removes
// the file and lets go of the lock.
QString ForwardClaimPath(unsigned int port);
int ClaimForward(unsigned int port, const QString& serial);
void ReleaseForwardClaim(int claim, unsigned int port);
// Ends what killed workbenches left on the ports [minPort, maxPort): for every claim file there
// whose lock no running workbench holds, the server on the device behind its port is ended (the
// abort message through the forward adb lists to that port, or through one made from any free
// port of this machine; a server that does not listen yet by a signal from the device's shell),
// and once it is known gone (the device lists no such process, or it answered and then stopped
// answering) the forward and the claim go. Until then both stay (a device that is away, a server
// that cannot be ended now), so that the port is not handed to a new server and the next start
// tries again. Forwards of running workbenches, and those without a claim file of this user,
// stay.
void EndOrphanedServers(const QString& adbPath, unsigned int minPort, unsigned int maxPort);
// Whether a claim file names `port`: a running workbench's forward, or a server left on a device
// that is not known gone yet.
bool ForwardClaimed(unsigned int port);

// The server's standard output log (ServerLogPath) is the workbench's claim on the port while it
// starts and supervises the server there: the workbench holds a lock on the log from the choice
// of the port until the server has ended, so that two workbenches of the user starting servers
// at the same moment never pick the same port nor write into each other's log, and so that a
// log whose lock nobody holds is known to be left over. ClaimServerLog takes the lock (not
// waiting) and empties the log: the descriptor, kPortClaimed when another workbench holds it, or
// kNoLogClaim when the log cannot be had at all (the port is usable, without a claim).
// ReleaseServerLog lets go of the lock, and removes the log when `remove` is set.
constexpr int kPortClaimed = -1;
constexpr int kNoLogClaim = -2;
int ClaimServerLog(unsigned int port);
void ReleaseServerLog(int claim, unsigned int port, bool remove);
// Removes the server logs of the temporary directory that no workbench holds: those that
// workbenches which were killed, or whose servers were killed, left.
void RemoveLogsOfEndedServers();

// Starts the command of ServerCommand in `process`. The process is asked to end (SIGTERM) when the
// workbench that started it ends, however the workbench ends (a kill included), and lives as long
// as it does: a local server, which then ends as on any stop signal and removes its dumps, or the
// adb client of a server on a device, whose end ends the device's shell and the server in it.
void StartTiedProcess(QProcess& process, const QString& program, const QStringList& arguments);

// The text of `bytes` (local encoding) up to the first NUL.
QString TextUpToNul(const QByteArray& bytes);
// The temporary directory the server logs and fetched files go to; throws its failure.
QString TempDirPath();
// The name within the temporary directory of a file whose path a server sent: its file name
// (not "." or ".."), preceded by its folder when that is a server's own dump directory
// ("VNDumps<digits>/c_4096_64.csv"); empty for no file name. Only that name is used in the
// temporary directory, whatever the rest of the path.
QString ServerFileName(const QString& path);

// Removes the files a server left, in order; a folder among them goes once it is empty.
void RemoveServerFiles(const QStringList& files);

// The server's standard output, temporary directory + "/VNLog" + port + ".txt", and its error
// log, temporary directory + "VNError" + port + ".log". Throw the temporary directory's failure.
QString ServerLogPath(unsigned int port);
QString ServerErrorLogPath(unsigned int port);

} // namespace Zavik::OpenCL::Tools
