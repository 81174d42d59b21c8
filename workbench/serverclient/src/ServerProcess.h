// ServerProcess.h - the process of a server: the command that runs it here or on a device, its
// start tied to the workbench's life, and the end of one that nobody waits for.
#pragma once

#include "serverclient/PortClaims.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QProcess;

namespace Zavik::OpenCL::Tools {

// The program that runs a server, with its arguments up to the port: this machine's VNServer64
// beside the workbench (an empty program when there is none), or the device's 32-bit server
// through adb.
QString ServerCommand(bool remote, const QString& adbPath, const QString& serial,
                      QStringList& arguments);

// Starts the command of ServerCommand in `process`. The process is asked to end (SIGTERM) when the
// workbench that started it ends, however the workbench ends (a kill included), and lives as long
// as it does: a local server, which then ends as on any stop signal and removes its dumps, or the
// adb client of a server on a device, whose end ends the device's shell and the server in it.
void StartTiedProcess(QProcess& process, const QString& program, const QStringList& arguments);

// The end of a server that nobody waits for, however far it has to go: its parts are taken over
// from the client that lets the server go, and the end outlives that client.
struct ServerEnd {
    // The server's process, or the adb client of a server on a device (none: only what follows).
    QProcess* process = nullptr;
    // The abort message goes to the server on this port of this machine first (0: none); a
    // failure of its exchange goes to `abortFailed`, or to the terminal.
    unsigned int abortPort = 0;
    std::function<void(const QString&)> abortFailed;
    // How long the server gets to end by itself, and how long a killed one is waited for.
    int graceMs = 0;
    int killedWaitMs = 0;
    // Of a server on a device: its forward. Once the grace is over the server is asked to end
    // through it (the adb client's end does not end it); once the client has ended, the forward
    // goes. A server that did not hear that abort either is left with its claim for the next
    // start, and asked to end as the servers of killed workbenches are.
    ServerForward forward;
    // How long a server asked to end through its forward gets to close the abort's connection,
    // and then to end.
    int abortWaitMs = 0;
    // Servers left on devices (through the adb at `orphansAdb`) on ports [orphansFrom, orphansTo)
    // that are to be ended once the rest is over (EndOrphanedServers); none when orphansTo is 0.
    QString orphansAdb;
    // While its client lives, a server that did not hear its abort is the client's to end (its
    // next start or its end does): this is set instead.
    std::weak_ptr<std::atomic<bool>> serverLeft;
    unsigned int orphansFrom = 0;
    unsigned int orphansTo = 0;
    // Removed once the server has ended, whatever of them it left.
    QStringList leftFiles;
};

// Hands `end` over to an end that nobody waits for: the abort message sent, the grace given (the
// process's end seen when it comes), the process killed once the grace is over (a device's server
// asked through its forward first), and then what talks to adb and the files' removal done on a
// worker thread. Nothing of it blocks the calling (GUI) thread. The end lives under the
// application: one still under way when the application ends is finished then, each step within
// its limit, so that no server of the workbench's outlives it. Without an application it is done
// at once. The end owns the process object from now on.
void RetireServerProcess(ServerEnd end);
// How many of those ends are still under way.
int ServerEndsUnderWay();

// The abort message to the server on 127.0.0.1:`port` as a client's exchange sends it (its own
// connection, held open until the server has closed it), without anyone waiting for it: `over`
// is told the exchange's failure ("" when none) once it has ended, unless `context` is gone by
// then. One under way when the application ends is ended with it.
void SendAbortLater(unsigned int port, QObject* context, std::function<void(const QString&)> over);

} // namespace Zavik::OpenCL::Tools
