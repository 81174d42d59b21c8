// ServerSignals.h - the signals sent to a server on this machine outside any client's exchange,
// each on a connection of its own: the ping that asks whether it answers, and the abort that asks
// it to end.
#pragma once

namespace Zavik::OpenCL::Tools {

// Sends the abort message to the server on 127.0.0.1:`port` and keeps the connection open until
// the server has closed it (the server refuses a peer it can no longer tell the owner of), at
// most `waitMs`. Whether a connection was made.
bool AbortServerAt(unsigned int port, int waitMs);
// Whether a server on 127.0.0.1:`port` answers a ping within `waitMs`.
bool PingServerAt(unsigned int port, int waitMs);

} // namespace Zavik::OpenCL::Tools
