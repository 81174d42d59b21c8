// WireClient.cpp - the tests' client of the wire protocol and the server process.
#include "WireClient.h"

#include "protocol/Frames.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace ServerTesting {

namespace wire = Zavik::OpenCL::Tools;

namespace {

// The bytes go in at the end, so the put functions build a message in the order they are called.
// The iterator range turns each char into a uint8_t on the way.
void append(Bytes& out, const std::vector<char>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes asBytes(const std::vector<char>& chars) {
    return Bytes(chars.begin(), chars.end());
}

// This bounds each single recv or send, not a whole read: a peer that sends a little now and then
// starts the 60 seconds anew with every piece.
constexpr int kSocketTimeoutSeconds = 60;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

void putI32(Bytes& out, int32_t value) {
    append(out, wire::I32Payload(value));
}

void putU64(Bytes& out, uint64_t value) {
    append(out, wire::U64Payload(value));
}

// Throws rather than read beyond the end. With 6 bytes, offset 2 is the last that passes (2 + 4 =
// 6) and offset 3 throws.
uint32_t getU32(const Bytes& in, std::size_t offset) {
    if (offset + 4 > in.size()) {
        throw std::runtime_error("read past the bytes at " + std::to_string(offset));
    }
    return wire::ReadU32(in.data() + offset);
}

int32_t getI32(const Bytes& in, std::size_t offset) {
    return static_cast<int32_t>(getU32(in, offset));
}

// The bits are copied, not converted: 0x3F800000 comes out as 1.0f, where a cast would give
// 1065353216.
float getFloat(const Bytes& in, std::size_t offset) {
    const uint32_t bits = getU32(in, offset);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Bytes textArg(const std::string& text) {
    return asBytes(wire::TextPayload(text));
}

Bytes i32Arg(int32_t value) {
    return asBytes(wire::I32Payload(value));
}

Bytes u64Arg(uint64_t value) {
    return asBytes(wire::U64Payload(value));
}

Bytes functionMessage(int32_t code) {
    std::vector<char> bytes;
    wire::AppendFunctionFrame(bytes, code);
    return asBytes(bytes);
}

Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& payload) {
    std::vector<char> bytes;
    wire::AppendArgumentFrame(bytes, code, index, payload.data(), payload.size());
    return asBytes(bytes);
}

Bytes signalMessage(int32_t type) {
    std::vector<char> bytes;
    wire::AppendSignalFrame(bytes, static_cast<wire::MSGType>(type));
    return asBytes(bytes);
}

// The 3 goes first, where a frame has its type, then the code, the index and the ready byte.
// startCall compares whole acknowledgements with this, so one differing byte fails the call.
Bytes ackBytes(int32_t code, uint8_t index, uint8_t ready) {
    Bytes out;
    putI32(out, 3);
    putI32(out, code);
    out.push_back(index);
    out.push_back(ready);
    return out;
}

// The text starts after the body's first 4 bytes. Without a zero byte find gives npos and substr
// keeps everything; a body of exactly 4 bytes gives an empty text.
std::string Frame::text() const {
    if (body.size() < 4) {
        return "<short frame>";
    }
    std::string out(body.begin() + 4, body.end());
    return out.substr(0, out.find('\0'));
}

// A failed connect does not throw: it leaves m_fd at -1, on which send returns false and read
// returns nothing, so callers learn of it at their first exchange. The time-outs are set before
// connect because on Linux the send time-out bounds connect too.
Connection::Connection(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{kSocketTimeoutSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

Connection::~Connection() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool Connection::send(const Bytes& bytes) {
    return send(bytes.data(), bytes.size());
}

// One ::send may take only part of the bytes, so the loop goes on from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test.
// After a false, some of the bytes may already have gone out.
bool Connection::send(const void* bytes, std::size_t count) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < count) {
        const ssize_t n = ::send(m_fd, data + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

bool sendArgumentPieces(Connection& connection, int32_t code, uint8_t index,
                        const std::vector<Piece>& pieces, double perSecond,
                        std::atomic<uint64_t>* sent) {
    // The head states the length of the whole payload and goes out first, so the pieces are added
    // up before anything is sent.
    std::size_t total = 0;
    for (const Piece& piece : pieces) {
        total += piece.size;
    }
    std::vector<char> head;
    wire::AppendArgumentHead(head, code, index, total);
    if (!connection.send(head.data(), head.size())) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    // A throttled payload goes in small steps, so that its rate holds from the first second.
    const std::size_t step = perSecond > 0 ? std::size_t(64) << 10 : std::size_t(16) << 20;
    for (const Piece& piece : pieces) {
        const auto* bytes = static_cast<const char*>(piece.data);
        // Steps do not reach across pieces: the last step of a piece is as short as what is left
        // of it, and an empty piece sends nothing.
        for (std::size_t at = 0; at < piece.size; at += step) {
            const std::size_t count = std::min(step, piece.size - at);
            if (perSecond > 0) {
                // The wait is until a moment counted from the start, not for a fixed time, so a
                // slow send is made up for and delays do not add up. At 1048576 bytes a second and
                // steps of 65536, the first step goes at once and the 17th waits until one second
                // after the start.
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(double(done) / perSecond)));
            }
            if (!connection.send(bytes + at, count)) {
                return false;
            }
            done += count;
            // Counted once the socket has taken the step: the server may not have read these bytes
            // yet.
            if (sent != nullptr) {
                *sent = done;
            }
        }
    }
    return true;
}

// A folder that cannot be opened counts as no dump begun, so a caller can ask again and again from
// the moment the server starts.
bool dumpBegun(pid_t pid) {
    DIR* directory = opendir((tempDir() + "VNDumps" + std::to_string(pid)).c_str());
    if (directory == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        found = found ||
                (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0);
    }
    closedir(directory);
    return found;
}

// Gathers the bytes over as many recv calls as it takes. An end of the stream, an error and a
// time-out all give nullopt, and the bytes received until then are dropped, so the connection
// cannot be read on from a frame's start afterwards.
std::optional<Bytes> Connection::read(std::size_t count) {
    Bytes out(count);
    std::size_t have = 0;
    while (m_fd >= 0 && have < count) {
        const ssize_t n = recv(m_fd, out.data() + have, count - have, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        have += static_cast<std::size_t>(n);
    }
    // Without a socket the loop above never runs; this keeps `count` zero bytes from passing for
    // data that was received.
    if (m_fd < 0) {
        return std::nullopt;
    }
    return out;
}

// Reads in up to three steps, as each tells the size of the next: the type gives the size of the
// head, and the head gives the length of the payload. A failure in any of them gives nullopt,
// never half a frame.
std::optional<Frame> Connection::readFrame() {
    const auto type = read(4);
    if (!type) {
        return std::nullopt;
    }
    Frame frame;
    frame.type = getI32(*type, 0);
    // The body is the rest of the head, then the payload of the types that carry one.
    const auto rest = read(wire::FrameHeadSize(frame.type) - type->size());
    if (!rest) {
        return std::nullopt;
    }
    frame.body = *rest;
    if (wire::FrameHasPayload(frame.type)) {
        // The decoder takes the head from its first byte, so the type read before is put in front
        // of the rest again.
        Bytes head = *type;
        head.insert(head.end(), rest->begin(), rest->end());
        wire::FrameHead decoded;
        // A payload beyond the limits is read all the same: the tests look at what was sent.
        wire::DecodeFrameHead(reinterpret_cast<const char*>(head.data()), head.size(), decoded);
        const auto payload = read(decoded.length);
        if (!payload) {
            return std::nullopt;
        }
        frame.body.insert(frame.body.end(), payload->begin(), payload->end());
    }
    return frame;
}

void Connection::endSending() {
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_WR);
    }
}

void Connection::reset() {
    if (m_fd >= 0) {
        // Lingering switched on with a time of 0 makes close drop what is unsent and send a reset.
        const linger immediately{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        close(m_fd);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another descriptor.
        m_fd = -1;
    }
}

// Waits for one byte and takes it away if it comes, so the connection is of no use for reading
// frames afterwards. A time-out gives false, as its errno is not ECONNRESET.
bool Connection::closedWithoutData() {
    if (m_fd < 0) {
        return false;
    }
    uint8_t byte = 0;
    const ssize_t n = recv(m_fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string CallReply::resultText() const {
    std::string text = "<none>";
    for (const Frame& frame : frames) {
        if (frame.type == wire::MSG_RESULT) {
            text = frame.text();
        }
    }
    return text;
}

// The code is the first field of the done frame's body. The test for an empty list comes first
// because back() needs an element.
bool CallReply::done(int32_t code) const {
    return !frames.empty() && frames.back().type == wire::MSG_DONE &&
           getI32(frames.back().body, 0) == code;
}

// Each message goes over a connection of its own: the function first, then the arguments, so two
// arguments make up to three connections and message 1 carries argument index 0. The replies are
// read from the connection whose acknowledgement has the ready byte 1. On a failure the reply
// holds what had arrived, so callers check done().
CallReply call(uint16_t port, int32_t code, const std::vector<Bytes>& arguments) {
    CallReply reply;
    for (std::size_t i = 0; i <= arguments.size(); ++i) {
        // Made before the connection: a client writes its message as soon as it is connected,
        // and a large one takes a while to put together.
        const Bytes message =
            i == 0 ? functionMessage(code)
                   : argumentMessage(code, static_cast<uint8_t>(i - 1), arguments[i - 1]);
        Connection connection(port);
        if (!connection.send(message)) {
            return reply;
        }
        const auto ack = connection.read(wire::kAckFrameSize);
        if (!ack) {
            return reply;
        }
        reply.acks.push_back(*ack);
        wire::FrameHead decoded;
        wire::DecodeFrameHead(reinterpret_cast<const char*>(ack->data()), ack->size(), decoded);
        if (decoded.ready != 1) {
            continue;
        }
        // The bound keeps a server that goes on sending frames without a done frame from holding
        // the test for ever.
        for (int frames = 0; frames < 100000; ++frames) {
            const auto frame = connection.readFrame();
            if (!frame) {
                return reply;
            }
            reply.frames.push_back(*frame);
            if (frame->type == wire::MSG_DONE) {
                return reply;
            }
        }
    }
    return reply;
}

std::unique_ptr<Connection> startCall(uint16_t port, int32_t code,
                                      const std::vector<Bytes>& arguments) {
    if (arguments.empty()) {
        return nullptr;
    }
    {
        // The block closes this connection before the first argument is sent.
        Connection function(port);
        // An acknowledgement that did not arrive is an empty optional, which differs from any
        // bytes, so one comparison covers both a lost answer and a wrong one.
        if (!function.send(functionMessage(code)) ||
            function.read(wire::kAckFrameSize) != ackBytes(code, wire::kNoIndex, 0)) {
            return nullptr;
        }
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const bool last = i + 1 == arguments.size();
        const auto index = static_cast<uint8_t>(i);
        const Bytes message = argumentMessage(code, index, arguments[i]);
        auto connection = std::make_unique<Connection>(port);
        // An argument before the last is acknowledged without a ready byte.
        if (!connection->send(message) || connection->read(wire::kAckFrameSize) !=
                                              ackBytes(code, index, last ? 1 : wire::kNoIndex)) {
            return nullptr;
        }
        // Only the last connection is handed on open; those of the earlier arguments close at the
        // end of their turn of the loop.
        if (last) {
            return connection;
        }
    }
    return nullptr;
}

std::unique_ptr<Connection> startCall(uint16_t port, int32_t code, const Bytes& argument) {
    return startCall(port, code, std::vector<Bytes>{argument});
}

// The process id keeps test processes apart and the serial the objects within one. Only the name
// is made here; open() makes the file.
ChildErrors::ChildErrors() {
    static std::atomic<int> serial{0};
    m_path = tempDir() + "child_stderr_" + std::to_string(getpid()) + "_" +
             std::to_string(++serial) + ".txt";
}

// The child should have ended before this runs, or its later words are lost with the file;
// ServerProcess::end() waits for the process before it lets this object go.
ChildErrors::~ChildErrors() {
    const std::string text = readFile(m_path);
    if (!text.empty()) {
        std::cerr << "--- standard error of a child process of the test:\n"
                  << text << (text.back() == '\n' ? "" : "\n") << "---" << std::endl;
    }
    unlink(m_path.c_str());
}

// O_APPEND lets several descriptors write to the file without overwriting one another.
int ChildErrors::open() const {
    return ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The parent is compared after the death signal is set: had it died between the fork and prctl, no
// signal would ever come, but getppid() then names another process. The copies dup2 makes are not
// close-on-exec, so the three standard streams last through an exec even though `out` and `err`
// may not.
bool PrepareTestChild(pid_t parent, int out, int err, bool closeOthers) {
    // SIGKILL: no handler the child installs can turn it away.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        return false;
    }
    const int none = ::open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        return false;
    }
    if (closeOthers) {
        // Closes everything from 3 up in one call. Where the kernel refuses it, the descriptors
        // are closed one by one up to the process's limit, or up to 65536 when no limit is told.
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
            const long most = sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < (most > 0 ? most : 65536); ++fd) {
                close(fd);
            }
        }
    } else if (none > STDERR_FILENO) {
        // Only when it lies above the three standard streams: a lower number is by now one of
        // them.
        close(none);
    }
    return true;
}

bool waitAllAccepted(uint16_t port, int seconds) {
    char local[16];
    // The table shows the address as a little-endian machine reads its four bytes, hence 7F at the
    // end, and the port in hexadecimal: 30000 gives "0100007F:7530".
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (int attempt = 0; attempt < seconds * 100; ++attempt) {
        std::istringstream table(readFile("/proc/net/tcp"));
        std::string line;
        std::getline(table, line); // the column names
        while (std::getline(table, line)) {
            // sl local rem st tx_queue:rx_queue ...; a listening socket's rx_queue is the number
            // of connections it has not accepted yet.
            std::istringstream fields(line);
            std::string slot, localEnd, remoteEnd, state, queues;
            if (fields >> slot >> localEnd >> remoteEnd >> state >> queues && localEnd == local &&
                state == "0A") {
                // State 0A is a listening socket. The queue's length follows the colon and is
                // hexadecimal too.
                if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ServerProcess::ServerProcess() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_port = freePort();
        if (start({std::to_string(m_port)}) && waitAccepting()) {
            return;
        }
        // The attempt ends before the next begins, whatever became of it: a server that is
        // still starting would otherwise run on unseen, for ever.
        end();
    }
    throw std::runtime_error("the server did not start");
}

// m_port stays 0 even when the arguments name a port, and a failed start shows only in running().
ServerProcess::ServerProcess(const std::vector<std::string>& arguments) {
    start(arguments);
}

ServerProcess::~ServerProcess() {
    end();
}

// Can be called at any time and more than once. The process is killed and reaped first, so that
// its standard error is complete when m_errors goes and passes it on.
void ServerProcess::end() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (!m_outputPath.empty()) {
        unlink(m_outputPath.c_str());
    }
    m_errors.reset();
}

// True means only that the fork succeeded: a program that cannot be run shows later as exit code
// 127. Strings, argv and files are all made before the fork, since the child of a process with
// threads may not allocate.
bool ServerProcess::start(const std::vector<std::string>& arguments) {
    end();
    const char* bin = std::getenv("KIT_BIN_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/VNServer64";
    static std::atomic<int> serial{0};
    m_outputPath = tempDir() + "server_stdout_" + std::to_string(getpid()) + "_" +
                   std::to_string(++serial) + ".txt";
    m_errors = std::make_unique<ChildErrors>();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so it is filled only once `words` has its final
    // size.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int out = ::open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = m_errors->open();
    const pid_t parent = getpid();
    const pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) {
        if (PrepareTestChild(parent, out, err, true)) {
            execv(program.c_str(), argv.data());
        }
        // _exit, not exit: the child must not run the test's exit handlers or write out its copied
        // stream buffers.
        _exit(127);
    }
    for (const int fd : {out, err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (pid < 0) {
        return false;
    }
    m_pid = pid;
    return true;
}

bool ServerProcess::waitAccepting() {
    // Until the process answers a ping or ends; a server that does neither within two minutes is
    // given up on (the caller ends it). Another program may take the port between its choice and
    // the server's bind, and answer pings there while this server is still starting (it then
    // fails to bind): only once the server has said that it listens is the answer its own.
    const std::string listening = "Starting server on port " + std::to_string(m_port) + "\n";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < giveUp) {
        int status = 0;
        // With WNOHANG a process still running gives 0. Its own id means it has ended and is
        // reaped, so m_pid is cleared and end() cannot kill a stranger that was given the same id.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (standardOutput().find(listening) != std::string::npos && answersPing()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool ServerProcess::answersPing() const {
    // A ping is harmless in every state of the server.
    Connection connection(m_port);
    if (!connection.send(signalMessage(wire::MSG_PING))) {
        return false;
    }
    const auto answer = connection.read(4);
    return answer && getI32(*answer, 0) == wire::MSG_PING;
}

// Waits for the exit even when the abort message could not be sent, as the server may be ending
// already. Gives nullopt when no process is held or the wait runs out.
std::optional<int> ServerProcess::stop() {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    {
        // Held open until the server has closed it: the server admits only peers it can still
        // tell the owner of.
        Connection connection(m_port);
        if (connection.send(signalMessage(wire::MSG_ABORT))) {
            connection.closedWithoutData();
        }
    }
    return waitExit();
}

// The test of m_pid matters: kill with -1 would signal every process the user may signal.
bool ServerProcess::signal(int number) const {
    return m_pid > 0 && kill(m_pid, number) == 0;
}

// 500 looks a second make 30000 for the default 60 seconds. The process is reaped by the look that
// finds it ended, so the code is given once and later calls return nullopt.
std::optional<int> ServerProcess::waitExit(int seconds) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    // Looked at every 2 ms: the benchmarks time the end with it.
    for (int attempt = 0; attempt < seconds * 500; ++attempt) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            // A death by signal is told as shells do: SIGKILL (9) gives 137.
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::string ServerProcess::standardOutput() const {
    return readFile(m_outputPath);
}

std::string tempDir() {
    const char* user = std::getenv("USER");
    std::string dir = std::string("/tmp/") + (user ? user : "") + "/";
    // The result is not looked at, since the directory is usually there already.
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A file that cannot be opened reads as empty. The text is streamed to its end without asking for
// a size, which files under /proc report as 0.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint16_t freePort() {
    // Ports of the range the system gives client sockets (/proc/sys/net/ipv4/ip_local_port_range,
    // 32768 and up) are not chosen: on a busy machine any client socket may take one between its
    // choice and the server's bind. Each port chosen is claimed until this process ends, by an
    // abstract socket named after it that the system lets go with the process, so that tests
    // run side by side never start their servers on the same port.
    constexpr unsigned kFirst = 30000;
    constexpr unsigned kCount = 2700;
    static std::mutex choosing;
    static std::vector<int> claims;
    // Each process starts at a place of its own, so that tests side by side seldom try the same
    // ports. Process id 1 gives 7919, and 7919 % 2700 = 2519, so port 32519 is tried first and
    // 32520 next.
    static unsigned next = static_cast<unsigned>(getpid()) * 7919u;
    const std::lock_guard<std::mutex> lock(choosing);
    for (unsigned tried = 0; tried < kCount; ++tried) {
        const auto port = static_cast<uint16_t>(kFirst + next++ % kCount);
        const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        const std::string text = "vornak-test-port-" + std::to_string(port);
        // The first byte of sun_path stays zero, which makes the name an abstract one with no file
        // behind it. Every byte within the length counts as part of such a name, so the length
        // ends exactly with the text.
        std::memcpy(name.sun_path + 1, text.data(), text.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
        if (claim < 0 || bind(claim, reinterpret_cast<const sockaddr*>(&name), length) != 0) {
            if (claim >= 0) {
                close(claim);
            }
            continue;
        }
        // Free of every socket of the machine (one of another program, or a lingering one).
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool free = probe >= 0 && bind(probe, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address) == 0;
        if (probe >= 0) {
            // Closed before the port is handed out, or the server could not bind it; the claim
            // alone holds it from here on.
            close(probe);
        }
        if (!free) {
            close(claim);
            continue;
        }
        // Kept open on purpose: closing the claim would let another test process choose this port.
        claims.push_back(claim);
        return port;
    }
    throw std::runtime_error("no free port for a test's server");
}

} // namespace ServerTesting
