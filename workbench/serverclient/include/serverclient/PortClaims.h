// PortClaims.h - how a workbench claims a port of the range for the server it starts, against the
// other workbenches of the user: the lock on the server's log while it starts and supervises the
// server there, and the claim on the adb forward to a server on a device. The kernel lets every
// lock go when its workbench ends, however it ends, so that a claim nobody holds is known to be
// left over.
#pragma once

#include <QString>

#include <utility>

namespace Zavik::OpenCL::Tools {

// A forward, and the server on the device behind it, outlive the workbench that made them when
// the workbench is killed: adb's own server keeps the forward, and a server started through adb
// keeps running on the device. So that the next start can tell such a forward from one in use, a
// workbench holds a lock on a file of the temporary directory named after the port
// (ForwardClaimPath), which names the device, while its forward lives. ClaimForward takes the
// lock and writes the serial (-1 when the file cannot be made: the forward is then unclaimed;
// kForwardClaimed when another workbench holds it), ReleaseForwardClaim removes the file and lets
// go of the lock. A lock counts only on the file that is at the path: one taken on a file that
// was removed meanwhile (a left claim cleared by another workbench's start) is taken anew.
QString ForwardClaimPath(unsigned int port);
constexpr int kForwardClaimed = -3;
int ClaimForward(unsigned int port, const QString& serial);
// Whether the file open at `fd` is the one at `path` now (not one removed since it was opened).
bool StillAtPath(int fd, const char* path);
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

// The claim a client holds on the port of its latest start (ClaimServerLog), let go of when the
// client goes at the latest.
class ServerLogClaim {
public:
    ServerLogClaim() = default;
    ~ServerLogClaim() { release(); }
    ServerLogClaim(const ServerLogClaim&) = delete;
    ServerLogClaim& operator=(const ServerLogClaim&) = delete;

    // Claims `port` for a server here or on a device (`remote`): false when another workbench of
    // the user holds it. A log that cannot be had at all leaves the port usable, unclaimed.
    bool take(unsigned int port, bool remote);
    // Lets go of the claim; the log goes with it when its server ran on a device (nothing on
    // this machine removes it), or when `removeLog` says so.
    void release(bool removeLog = false);
    // The descriptor of the log held for `port`; -1 when none is held for it.
    int logFor(unsigned int port) const { return mClaim >= 0 && mPort == port ? mClaim : -1; }

private:
    int mClaim = kNoLogClaim;
    unsigned int mPort = 0;
    bool mRemote = false;
};

// The adb forward to the server a client started on a device, with its claim (ClaimForward).
class ServerForward {
public:
    ServerForward() = default;
    ServerForward(const ServerForward&) = delete;
    ServerForward& operator=(const ServerForward&) = delete;
    // Takes over the forward of `other` (the end of its server, which outlives its client), which
    // is left with none.
    ServerForward(ServerForward&& other) noexcept
        : mPort(other.mPort), mClaim(other.mClaim), mAdbPath(std::move(other.mAdbPath)),
          mSerial(std::move(other.mSerial)) {
        other.mPort = 0;
        other.mClaim = -1;
    }
    // Exchanges the forwards (an empty one takes over that of `other`).
    ServerForward& operator=(ServerForward&& other) noexcept {
        std::swap(mPort, other.mPort);
        std::swap(mClaim, other.mClaim);
        std::swap(mAdbPath, other.mAdbPath);
        std::swap(mSerial, other.mSerial);
        return *this;
    }

    // Has the adb at `adbPath` forward `port` to the device `serial` (within `timeoutMs`; a
    // negative one is adb's listing limit). The claim is taken before adb makes the forward, so
    // that no other workbench starting meanwhile takes it for one a killed workbench left. False,
    // with the claim let go and adb's words in `failure`, when adb did not make it: another
    // program took the port here since it was found free (what listens there is not this
    // workbench's server), or another workbench of the user claims it.
    bool make(const QString& adbPath, const QString& serial, unsigned int port, int timeoutMs,
              std::string& failure);
    // Removes the forward, when there is one, and its claim, so that no relay stays listening.
    void remove();
    // The server behind the forward is given up on: the claim's lock goes, its file (naming the
    // device) stays, so that the next start ends that server. Whether a claim was left so.
    bool leave();
    // Takes over the forward `made` (made off the window's thread), which is left with none.
    void adopt(ServerForward& made);
    // The forwarded port; 0 when there is none.
    unsigned int port() const { return mPort; }

private:
    unsigned int mPort = 0;
    int mClaim = -1;
    QString mAdbPath;
    QString mSerial;
};

} // namespace Zavik::OpenCL::Tools
