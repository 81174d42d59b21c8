// ServerPorts.h - which ports of this machine a server can listen on: the socket listing
// (netstat -an) read for the ports in use, and the probes that bind a loopback socket as a server
// or adb's forward binds its own.
#pragma once

#include <QString>

namespace Zavik::OpenCL::Tools {

// The first port of [minPort, maxPort) that no socket of `listing` uses (no ":" + port with no
// digit after it, on a line of a socket other than one in TIME_WAIT); 0 when there is none.
unsigned int FirstFreePort(const QString& listing, unsigned int minPort, unsigned int maxPort);
// FirstFreePort over this machine's socket listing (netstat -an), skipping a port that cannot be
// bound as a server binds its own.
unsigned int FirstFreeLocalPort(unsigned int minPort, unsigned int maxPort);

// Whether a listening socket can be bound to 127.0.0.1:`port` now, as the server and adb's
// forward bind theirs (true when there is nothing to tell by).
bool LoopbackPortBindable(unsigned int port);
// A loopback port the system hands out as free at this moment; 0 when it hands out none.
unsigned int SystemFreeLoopbackPort();

} // namespace Zavik::OpenCL::Tools
