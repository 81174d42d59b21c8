#include "serverclient/Messenger.h"

#include "common/KitError.h"
#include "protocol/Frames.h"
#include "support/UserText.h"

#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace Zavik::OpenCL::Tools {

namespace {

// The step by which readPayload() grows its buffer, so that memory follows the bytes that arrive
// and not the length a frame announces.
constexpr std::size_t kChunkBytes = 1u << 20;

std::string systemFailure(int error) {
    return std::strerror(error);
}

// Connects `fd`; 0 or the errno of the failure. A signal caught during the connect interrupts
// only the wait: the connection goes on being made, so its outcome is awaited instead of
// connecting again (which would fail with "already in progress").
int connectSocket(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) {
        return 0;
    }
    if (errno != EINTR) {
        return errno;
    }
    pollfd writable{fd, POLLOUT, 0};
    while (::poll(&writable, 1, -1) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    // A failed connect makes the socket writable as well, so SO_ERROR has to tell success (0) from
    // failure.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errno;
    }
    return error;
}

// How long the abort's connection is held open for the server to close it.
constexpr int kAbortCloseWaitMs = 10000;

// Waits (bounded) until the server has closed the connection, reading and dropping anything it
// sends. The server admits only peers whose owner it can still see, so the abort's end must stay
// open until the server has taken the message.
void waitForServerClose(int fd) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbortCloseWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd readable{fd, POLLIN, 0};
        // Once the deadline has passed `left` is negative, which poll would take as a wait without
        // end; 0 makes it return at once.
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char scratch[64];
        // recv gives 0 when the server has closed and a negative value on an error; both end the
        // wait, as does the timeout. Bytes read are dropped and the loop waits on.
        if (ready <= 0 || ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) {
            return;
        }
    }
}

} // namespace

// Only the addresses of the buffers are kept, so they must outlive this object. Null `parts` means
// that the message goes out alone.
Messenger::Messenger(QObject* parent, const std::vector<char>& message, std::vector<char>& ack,
                     std::vector<char>& result, unsigned int port,
                     const std::vector<MessagePart>* parts)
    : QThread(parent), mPort(port), mMessage(&message), mParts(parts), mAck(&ack),
      mResult(&result) {}

// Port 0 stands for "not known yet" and leaves it to setPort() to fill in.
Messenger::Messenger(QObject* parent, const std::vector<char>& message, std::vector<char>& ack,
                     std::vector<char>& result)
    : Messenger(parent, message, ack, result, 0) {}

// The thread uses the members and the caller's buffers, so it must have ended before they go:
// cancel() breaks off a blocked socket call, then wait() joins.
Messenger::~Messenger() {
    mStop = true;
    cancel();
    wait();
}

// Takes effect only while no port is set: after setPort(5000), setPort(6000) changes nothing.
// changePort() replaces a port already set.
void Messenger::setPort(unsigned int port) {
    if (mPort == 0) {
        mPort = port;
    }
}

// Waits for a running exchange first, because its thread reads mPort when it connects.
void Messenger::changePort(unsigned int port) {
    wait();
    mPort = port;
}

void Messenger::sendCommandToServer() {
    // One exchange at a time on the same buffers.
    wait();
    // Reset between the wait and the start, when no thread reads it: MSG_DONE leaves mStop true,
    // which would skip the reply loop of the next exchange. In the same way a cancel flag left set
    // would silence the next failure.
    mStop = false;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        mCancelled = false;
    }
    {
        std::lock_guard<std::mutex> lock(mAckMutex);
        // Sized in full and zeroed, so that a reader sees zeros until the answer comes and the
        // four bytes of a ping's answer have room.
        mAck->assign(kAckFrameSize, 0);
    }
    mResult->clear();
    mMoved = 0;
    start(QThread::InheritPriority);
}

// What an exchange sends in all: a message of 100 bytes with parts of 20 and 30 gives 150. mMoved
// reaches this figure when the sending is done and goes past it as replies arrive.
std::size_t Messenger::messageBytes() const {
    std::size_t bytes = mMessage->size();
    if (mParts != nullptr) {
        for (const MessagePart& part : *mParts) {
            bytes += part.size;
        }
    }
    return bytes;
}

// Shuts the connection down without closing it: the exchange's thread still uses the descriptor
// and closes it itself, so its number cannot pass to another file meanwhile. With no socket yet,
// the flag stays for connectToServer() to find.
void Messenger::cancel() {
    std::lock_guard<std::mutex> lock(mSocketMutex);
    mCancelled = true;
    if (mSocket >= 0) {
        ::shutdown(mSocket, SHUT_RDWR);
    }
}

std::vector<char> Messenger::acknowledgement() const {
    std::lock_guard<std::mutex> lock(mAckMutex);
    return *mAck;
}

void Messenger::run() {
    handleCommunication();
}

// Closing and setting -1 under one lock keeps cancel() from shutting down a number that has been
// given to something else. A second call does nothing.
void Messenger::closeSocket() {
    std::lock_guard<std::mutex> lock(mSocketMutex);
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
}

// recv may return fewer bytes than asked for, so it is repeated until `count` are there. A
// connection that ends earlier throws, even when it ends before the first byte.
void Messenger::readExact(void* destination, std::size_t count) {
    auto* out = static_cast<char*>(destination);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(mSocket, out + done, count - done, 0);
        if (got == 0) {
            throw KitError("End of file");
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw KitError(systemFailure(errno));
        }
        done += static_cast<std::size_t>(got);
        mMoved += static_cast<uint64_t>(got);
    }
}

// The type is read alone because it decides how much follows: the answer to a ping is these four
// bytes and no more. `raw` keeps them for readFrameRest().
int32_t Messenger::readFrameType(std::vector<char>& raw) {
    raw.assign(4, 0);
    readExact(raw.data(), raw.size());
    return ReadI32(raw.data());
}

// Expects the four type bytes in `raw` and reads what the head still lacks: for a head of 12
// bytes, 8 more. `raw` then holds the whole head.
FrameHead Messenger::readFrameRest(std::vector<char>& raw) {
    const std::size_t have = raw.size();
    raw.resize(FrameHeadSize(ReadI32(raw.data())));
    readExact(raw.data() + have, raw.size() - have);
    FrameHead head;
    if (DecodeFrameHead(raw.data(), raw.size(), head) == FrameStatus::Oversized) {
        throw KitError("Reply of " + std::to_string(head.length) + " bytes is too large");
    }
    return head;
}

// Reads `n` bytes in steps of at most kChunkBytes: 2500000 bytes come as 1048576, 1048576 and
// 402848. A length over the limit throws before `out` is touched; a break later leaves `out`
// partly filled.
void Messenger::readPayload(std::vector<char>& out, uint32_t n) {
    if (n > kMaxReplyBytes) {
        throw KitError("Reply of " + std::to_string(n) + " bytes is too large");
    }
    out.clear();
    std::size_t done = 0;
    while (done < n) {
        const std::size_t step = std::min<std::size_t>(kChunkBytes, n - done);
        out.resize(done + step);
        readExact(out.data() + done, step);
        done += step;
    }
}

void Messenger::handleCommunication() {
    // An exception that left the thread's run() would end the program, so failures are turned into
    // a signal here.
    try {
        const int fd = connectToServer();
        if (fd < 0) {
            return;
        }
        sendMessage(fd);
        const std::vector<char>& message = *mMessage;
        // No acknowledgement is read for an abort; the exchange ends when the server closes or the
        // wait runs out. The size is checked first because ReadI32 needs four bytes.
        if (message.size() >= 4 && ReadI32(message.data()) == MSG_ABORT) {
            waitForServerClose(fd);
            closeSocket();
            return;
        }
        std::vector<char> raw;
        bool ready = false;
        if (!readAcknowledgement(raw, ready)) {
            closeSocket();
            return;
        }
        // A server that is not ready sends no replies to wait for. mStop is looked at between
        // replies only; a read that blocks is ended by cancel().
        while (ready && !mStop) {
            if (!readReply(raw)) {
                break;
            }
        }
        closeSocket();
    } catch (const KitError& failure) {
        reportFailure(UserText(failure.text().c_str()));
    } catch (const std::exception& failure) {
        // Memory for a reply that could not be had.
        reportFailure(UserText(failure.what()));
    }
}

// The flag is copied and the lock let go before closeSocket(), which takes the same mutex and
// would otherwise deadlock.
void Messenger::reportFailure(const QString& text) {
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        cancelled = mCancelled;
    }
    closeSocket();
    // A cancelled exchange was ended on purpose; whoever cancelled it reports that.
    if (!cancelled) {
        emit sendExceptionToGUI(QStringLiteral("Exception sending message to server:\n ") + text);
    }
}

// Returns the connected descriptor, or -1 when the failure has already been told by a signal; a
// port that cannot be resolved throws instead.
int Messenger::connectToServer() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(mPort);
    const int resolved = ::getaddrinfo("127.0.0.1", service.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr) {
        throw KitError(gai_strerror(resolved));
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0) {
        // Kept before freeaddrinfo, which may change errno.
        const int error = errno;
        ::freeaddrinfo(found);
        emit sendExceptionToGUI(UserText(std::strerror(error)));
        return -1;
    }
    {
        // The socket is published and the flag checked under one lock, so a cancel() either finds
        // the socket or is seen here.
        std::lock_guard<std::mutex> lock(mSocketMutex);
        mSocket = fd;
        if (mCancelled) {
            ::shutdown(mSocket, SHUT_RDWR);
        }
    }
    const int connectError = connectSocket(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (connectError != 0) {
        closeSocket();
        emit sendExceptionToGUI(UserText(std::strerror(connectError)));
        return -1;
    }
    return fd;
}

void Messenger::sendMessage(int fd) {
    // The message buffer and the parts after it go out as one write, as one buffer would.
    std::vector<iovec> pieces;
    const auto add = [&pieces](const char* data, std::size_t size) {
        // Empty pieces are left out; when nothing remains, nothing is sent.
        if (size > 0) {
            pieces.push_back({const_cast<char*>(data), size});
        }
    };
    add(mMessage->data(), mMessage->size());
    if (mParts != nullptr) {
        for (const MessagePart& part : *mParts) {
            add(part.data, part.size);
        }
    }
    std::size_t first = 0;
    while (first < pieces.size()) {
        msghdr header{};
        header.msg_iov = pieces.data() + first;
        // sendmsg refuses more than IOV_MAX pieces in one call; the others go in later rounds.
        header.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        // Without MSG_NOSIGNAL, a server that has closed would raise SIGPIPE, which by default
        // ends the program; this way it is an error.
        ssize_t sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw KitError(systemFailure(errno));
        }
        mMoved += static_cast<uint64_t>(sent);
        // Past the pieces sent whole, into the one sent in part.
        while (first < pieces.size() && static_cast<std::size_t>(sent) >= pieces[first].iov_len) {
            // With pieces of 10, 20 and 30 bytes and 25 sent, the first piece is passed and leaves
            // 15; the second then starts 15 bytes in with 5 left.
            sent -= static_cast<ssize_t>(pieces[first].iov_len);
            ++first;
        }
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + sent;
            pieces[first].iov_len -= static_cast<std::size_t>(sent);
        }
    }
}

// Returns true only for a full acknowledgement; a ping's answer or an unknown type ends the
// exchange. `ready` tells whether replies follow.
bool Messenger::readAcknowledgement(std::vector<char>& raw, bool& ready) {
    const int32_t first = readFrameType(raw);
    if (first == MSG_PING) {
        {
            std::lock_guard<std::mutex> lock(mAckMutex);
            std::copy(raw.begin(), raw.end(), mAck->begin());
        }
        emit acknowledgementRead();
        return false;
    }
    if (first != MSG_ACK) {
        emit sendExceptionToGUI(QStringLiteral("Read unknown message type from server.\n"));
        return false;
    }
    const FrameHead ack = readFrameRest(raw);
    ready = ack.ready == 1;
    {
        std::lock_guard<std::mutex> lock(mAckMutex);
        *mAck = raw;
    }
    // Emitted after the lock is let go, so that a slot called directly can use acknowledgement(),
    // which takes it again.
    emit acknowledgementRead();
    return true;
}

// Handles one frame; false ends the exchange. An error with text does not end it: reading goes on
// until MSG_DONE, an empty frame or a failure.
bool Messenger::readReply(std::vector<char>& raw) {
    readFrameType(raw);
    const FrameHead frame = readFrameRest(raw);
    const int32_t type = frame.type;
    if (type == MSG_RESULT || type == MSG_ANALYSIS_RESULTS) {
        mResult->clear();
        // An empty result ends the exchange at once, without a signal and without waiting for
        // MSG_DONE.
        if (frame.length == 0) {
            return false;
        }
        readPayload(*mResult, frame.length);
        // A plain MSG_RESULT is not signalled; it just stays in the caller's buffer.
        if (type == MSG_ANALYSIS_RESULTS) {
            emit sendResultToGUI();
        }
    } else if (type == MSG_PROGRESS) {
        // Paces the signals: with 10 ms for each frame, receivers get at most about 100 a second.
        QThread::msleep(10);
        emit sendProgressToGUI(frame.total, frame.current);
    } else if (type == MSG_ERROR) {
        if (frame.length == 0) {
            mResult->clear();
            return false;
        }
        std::vector<char> text;
        readPayload(text, frame.length);
        // The text stops at the first NUL, or runs to the end of the payload when there is none.
        const auto end = std::find(text.begin(), text.end(), '\0');
        emit sendExceptionToGUI(
            QString::fromUtf8(text.data(), static_cast<int>(end - text.begin())));
    } else if (type == MSG_DONE) {
        // Ends the loop in handleCommunication(), which checks the flag before the next read.
        mStop = true;
    }
    // Any other type carries nothing the client knows how to skip: the next four bytes are read
    // as the next type.
    return true;
}

} // namespace Zavik::OpenCL::Tools
