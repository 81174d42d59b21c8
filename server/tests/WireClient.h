// WireClient.h - a small client of the server's wire protocol for the tests, and a running
// VNServer64 process on a free loopback port.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ServerTesting {

using Bytes = std::vector<uint8_t>;

void putI32(Bytes& out, int32_t value);
void putU64(Bytes& out, uint64_t value);
int32_t getI32(const Bytes& in, std::size_t offset);
uint32_t getU32(const Bytes& in, std::size_t offset);
float getFloat(const Bytes& in, std::size_t offset);

// Payload makers.
Bytes textArg(const std::string& text); // text and zero
Bytes i32Arg(int32_t value);
Bytes u64Arg(uint64_t value);

// Whole messages.
Bytes functionMessage(int32_t code);
Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& payload);
// A frame of the type alone (ping, abort).
Bytes signalMessage(int32_t type);
// The acknowledgement the server answers with, spelled out byte by byte (not by the encoder the
// server itself uses), for the tests to compare with what arrives.
Bytes ackBytes(int32_t code, uint8_t index, uint8_t ready);

// One frame from the server: its type and the bytes after the type field.
struct Frame {
    int32_t type = -1;
    Bytes body;
    // The text of a result or error frame (up to its zero byte).
    std::string text() const;
};

// One connection to the server; every wait is bounded.
class Connection {
public:
    explicit Connection(uint16_t port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const Bytes& bytes);
    bool send(const void* bytes, std::size_t count);
    // Exactly `count` bytes, or none when the server closed or the wait ran out.
    std::optional<Bytes> read(std::size_t count);
    std::optional<Frame> readFrame();
    // Ends this side's sending; the connection stays open for what the server sends.
    void endSending();
    // Closes the connection with a reset instead of an orderly end.
    void reset();
    // True when the server closed (or reset) the connection without sending anything. A client
    // that waits for this before closing keeps its end open until the server has looked at it.
    bool closedWithoutData();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Sends on `connection` an argument of `code` whose payload is `pieces` end to end (a variable's
// record where its parts lie, or one piece again and again): its head, then the payload, at most
// `perSecond` bytes a second (0: as fast as it goes); `sent`, when given, counts the payload bytes
// gone. False when the connection failed.
struct Piece {
    const void* data;
    std::size_t size;
};
bool sendArgumentPieces(Connection& connection, int32_t code, uint8_t index,
                        const std::vector<Piece>& pieces, double perSecond = 0,
                        std::atomic<uint64_t>* sent = nullptr);

// The replies of one call: every acknowledgement, and the frames between the acknowledgement
// whose ready byte is 1 and the done frame (the done frame last).
struct CallReply {
    std::vector<Bytes> acks;
    std::vector<Frame> frames;
    // The text of the single result frame; "<none>" when there is none.
    std::string resultText() const;
    bool done(int32_t code) const;
};

CallReply call(uint16_t port, int32_t code, const std::vector<Bytes>& arguments);

// Waits (at most `seconds`) until the server listening on 127.0.0.1:`port` has accepted every
// connection made to it so far (its listening socket's queue, as /proc/net/tcp shows it, is
// empty); false when that did not happen. A connection made after this one has been taken is
// looked at only once the server is done with the ones before.
bool waitAllAccepted(uint16_t port, int seconds = 60);

// Starts a call of these arguments (at least one) and returns the connection of the last once the
// server has acknowledged it as the last one, for the caller to read the replies or to leave;
// null when an acknowledgement is not the one expected.
std::unique_ptr<Connection> startCall(uint16_t port, int32_t code,
                                      const std::vector<Bytes>& arguments);
std::unique_ptr<Connection> startCall(uint16_t port, int32_t code, const Bytes& argument);

// The standard error of a test's child process: a file of the test's temporary directory whose
// text (a sanitizer's report, say) is passed on to the test's own standard error when the object
// goes, so that nothing the child says is lost although it never holds the test's own streams.
class ChildErrors {
public:
    ChildErrors();
    ~ChildErrors();
    ChildErrors(const ChildErrors&) = delete;
    ChildErrors& operator=(const ChildErrors&) = delete;

    // A new descriptor (close-on-exec) that writes to the file; -1 when it cannot be opened.
    int open() const;

private:
    std::string m_path;
};

// For a child process of a test, right after fork (only calls that are safe there): the child
// is ended when the thread of `parent` that forked it ends, so that no child outlives a test
// that died, and it gets /dev/null as standard input and `out` and `err` as standard output and
// error. With `closeOthers` it keeps no other descriptor, as a program it runs next must not hold
// anything of the test's (the test runner waits for the end of its output pipe, however many
// processes hold it). False when the child cannot go on (the parent has already ended).
bool PrepareTestChild(pid_t parent, int out, int err, bool closeOthers);

// A VNServer64 process of the kit's bin directory. It ends with the test, however the test ends.
class ServerProcess {
public:
    // Starts the server on a free port (retrying on a port taken meanwhile) and waits until it
    // accepts connections.
    ServerProcess();
    // Starts it with these arguments and does not wait for anything.
    explicit ServerProcess(const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return m_port; }
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // True when the server answers a ping on a connection of its own.
    bool answersPing() const;
    // Sends the abort message and returns the exit code (bounded wait).
    std::optional<int> stop();
    // Sends the process a signal; false when it has ended.
    bool signal(int number) const;
    // The exit code once the process has ended (bounded wait); nullopt when it did not end.
    std::optional<int> waitExit(int seconds = 60);
    std::string standardOutput() const;

private:
    bool start(const std::vector<std::string>& arguments);
    bool waitAccepting();
    // Kills a process still running and waits for its end.
    void end();

    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_outputPath;
    std::unique_ptr<ChildErrors> m_errors;
};

// Whether the server of process `pid` has begun to write an output dump: its dumps folder holds a
// file (the dump, or the file it is written into).
bool dumpBegun(pid_t pid);

// The per-user temporary directory the tests' USER selects ("/tmp/<USER>/").
std::string tempDir();
std::string readFile(const std::string& path);
// A port for a test's server: free when chosen, below the ports the system gives client sockets,
// and chosen by no other test process of the machine while this one runs (see WireClient.cpp).
uint16_t freePort();

} // namespace ServerTesting
