// StopSignals.h - SIGTERM, SIGINT and SIGHUP asking the server program to end.
//
// The handlers only note the signal; the server ends at its next safe point (waiting for a
// connection, between two launches of a run, when a message is done or a transfer waits) the way
// the abort message ends it, so that what it removes at its end (the debugger's session files
// among them) is removed on these signals too. Only the program's main installs them: a server
// running in another program leaves that program's handlers alone.
#pragma once

namespace Zavik::OpenCL::Tools {

// Installs the handlers; false when the system refused one.
bool InstallStopSignals();

// The signal that asked the process to end; 0 while none has.
int StopSignal();

// A descriptor that becomes readable (and stays so) once a stop signal has arrived, for waits
// that must end on it; -1 when the handlers are not installed.
int StopSignalDescriptor();

} // namespace Zavik::OpenCL::Tools
