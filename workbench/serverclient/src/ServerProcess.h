// ServerProcess.h - the process of a server: the command that runs it here or on a device, its
// start tied to the workbench's life, and the end of one that nobody waits for.
#pragma once

#include <QString>
#include <QStringList>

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

// Hands `process` over to a retirement that nobody waits for: the process gets `graceMs` to end by
// itself and is then killed; once it has ended, `leftFiles` are removed off the GUI thread. One
// still ending when the application ends is ended then (waited for `killedWaitMs` once killed),
// and its files removed. The retirement owns the process object from now on.
void RetireServerProcess(QProcess* process, int graceMs, int killedWaitMs,
                         const QStringList& leftFiles);

} // namespace Zavik::OpenCL::Tools
