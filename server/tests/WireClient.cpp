// WireClient.cpp - the tests' client of the wire protocol and the server process.
#include "WireClient.h"

#include "protocol/Frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ServerTesting {

namespace wire = Zavik::OpenCL::Tools;

namespace {

void append(Bytes& out, const std::vector<char>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes asBytes(const std::vector<char>& chars) {
    return Bytes(chars.begin(), chars.end());
}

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

uint32_t getU32(const Bytes& in, std::size_t offset) {
    if (offset + 4 > in.size()) {
        throw std::runtime_error("read past the bytes at " + std::to_string(offset));
    }
    return wire::ReadU32(in.data() + offset);
}

int32_t getI32(const Bytes& in, std::size_t offset) {
    return static_cast<int32_t>(getU32(in, offset));
}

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

Bytes ackBytes(int32_t code, uint8_t index, uint8_t ready) {
    Bytes out;
    putI32(out, 3);
    putI32(out, code);
    out.push_back(index);
    out.push_back(ready);
    return out;
}

std::string Frame::text() const {
    if (body.size() < 4) {
        return "<short frame>";
    }
    std::string out(body.begin() + 4, body.end());
    return out.substr(0, out.find('\0'));
}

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
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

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
    if (m_fd < 0) {
        return std::nullopt;
    }
    return out;
}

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
        const linger immediately{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        close(m_fd);
        m_fd = -1;
    }
}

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

bool CallReply::done(int32_t code) const {
    return !frames.empty() && frames.back().type == wire::MSG_DONE &&
           getI32(frames.back().body, 0) == code;
}

CallReply call(uint16_t port, int32_t code, const std::vector<Bytes>& arguments) {
    CallReply reply;
    for (std::size_t i = 0; i <= arguments.size(); ++i) {
        Connection connection(port);
        const Bytes message =
            i == 0 ? functionMessage(code)
                   : argumentMessage(code, static_cast<uint8_t>(i - 1), arguments[i - 1]);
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

std::unique_ptr<Connection> startCall(uint16_t port, int32_t code, const Bytes& argument) {
    {
        Connection function(port);
        if (!function.send(functionMessage(code)) ||
            function.read(wire::kAckFrameSize) != ackBytes(code, wire::kNoIndex, 0)) {
            return nullptr;
        }
    }
    auto last = std::make_unique<Connection>(port);
    if (!last->send(argumentMessage(code, 0, argument)) ||
        last->read(wire::kAckFrameSize) != ackBytes(code, 0, 1)) {
        return nullptr;
    }
    return last;
}

ServerProcess::ServerProcess() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_port = freePort();
        if (start({std::to_string(m_port)}) && waitAccepting()) {
            return;
        }
        waitExit(30);
    }
    throw std::runtime_error("the server did not start");
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments) {
    start(arguments);
}

ServerProcess::~ServerProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (!m_outputPath.empty()) {
        unlink(m_outputPath.c_str());
    }
}

bool ServerProcess::start(const std::vector<std::string>& arguments) {
    const char* bin = std::getenv("KIT_BIN_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/VNServer64";
    static int serial = 0;
    m_outputPath = tempDir() + "server_stdout_" + std::to_string(getpid()) + "_" +
                   std::to_string(++serial) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int error = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool ServerProcess::waitAccepting() {
    for (int attempt = 0; attempt < 600; ++attempt) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (answersPing()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

bool ServerProcess::signal(int number) const {
    return m_pid > 0 && kill(m_pid, number) == 0;
}

std::optional<int> ServerProcess::waitExit(int seconds) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < seconds * 20; ++attempt) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string ServerProcess::standardOutput() const {
    return readFile(m_outputPath);
}

std::string tempDir() {
    const char* user = std::getenv("USER");
    std::string dir = std::string("/tmp/") + (user ? user : "") + "/";
    mkdir(dir.c_str(), 0700);
    return dir;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace ServerTesting
