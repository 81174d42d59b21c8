// PortClaims.h - how a workbench claims a port of the range for the server it starts, against the
// other workbenches of the user: the lock on the server's log while it starts and supervises the
// server there, and the claim on the adb forward to a server on a device. The kernel lets every
// lock go when its workbench ends, however it ends, so that a claim nobody holds is known to be
// left over.
#pragma once

#include <QString>

namespace Zavik::OpenCL::Tools {

// A forward, and the server on the device behind it, outlive the workbench that made them when
// the workbench is killed: adb's own server keeps the forward, and a server started through adb
// keeps running on the device. So that the next start can tell such a forward from one in use, a
// workbench holds a lock on a file of the temporary directory named after the port
// (ForwardClaimPath), which names the device, while its forward lives. ClaimForward takes the
// lock and writes the serial (-1 when the file cannot be made: the forward is then unclaimed),
// ReleaseForwardClaim removes the file and lets go of the lock.
QString ForwardClaimPath(unsigned int port);
int ClaimForward(unsigned int port, const QString& serial);
void ReleaseForwardClaim(int claim, unsigned int port);
// Whether a claim file names `port`: a running workbench's forward, or a server left on a device
// that is not known gone yet.
bool ForwardClaimed(unsigned int port);

// The server's standard output log (ServerLogPath) is the workbench's claim on the port while it
// starts and supervises the server there: the workbench holds a lock on the log from the choice
// of the port until the server has ended, so that two workbenches of the user starting servers
// at the same moment never pick the same port nor write into each other's log. ClaimServerLog
// takes the lock (not waiting) and empties the log: the descriptor, kPortClaimed when another
// workbench holds it, or kNoLogClaim when the log cannot be had at all (the port is usable,
// without a claim). ReleaseServerLog lets go of the lock, and removes the log when `remove` is
// set.
constexpr int kPortClaimed = -1;
constexpr int kNoLogClaim = -2;
int ClaimServerLog(unsigned int port);
void ReleaseServerLog(int claim, unsigned int port, bool remove);

} // namespace Zavik::OpenCL::Tools
