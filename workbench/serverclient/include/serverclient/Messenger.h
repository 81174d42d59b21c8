// Messenger.h - one exchange with a server process: a thread that connects to 127.0.0.1 on the
// server's port, writes one message, reads the replies to it and closes the connection.
#pragma once

#include "protocol/Frames.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Bytes of a message sent where they are: `size` bytes at `data`.
struct MessagePart {
    const char* data;
    std::size_t size;
};

// The buffers belong to the caller and must outlive the Messenger. The reply buffers are written
// by the thread; read them only after the thread has ended, except the acknowledgement, which
// acknowledgement() hands out safely while the thread still runs. The message is the message
// buffer followed by the bytes of `parts` (when given), which stay where they are and must not
// change until the exchange has ended: a large argument goes to the wire without a copy.
class Messenger : public QThread {
    Q_OBJECT

public:
    Messenger(QObject* parent, const std::vector<char>& message, std::vector<char>& ack,
              std::vector<char>& result, unsigned int port,
              const std::vector<MessagePart>* parts = nullptr);
    Messenger(QObject* parent, const std::vector<char>& message, std::vector<char>& ack,
              std::vector<char>& result);
    // Cancels a running exchange and waits for the thread: a running thread must never be
    // destroyed.
    ~Messenger() override;

    // Takes the port only while none is set.
    void setPort(unsigned int port);
    // Moves to another port (a restarted server); waits for a running exchange first.
    void changePort(unsigned int port);
    unsigned int port() const { return mPort; }

    // Prepares the reply buffers and starts one exchange.
    void sendCommandToServer();

    // Ends a running exchange as soon as possible: the connection is shut down, so that a read
    // or write that waits for the server returns at once. Safe from any thread.
    void cancel();

    // The bytes of the message (its buffer and parts), and how many bytes the running exchange
    // has sent and received so far: an exchange that keeps moving is not one that hangs.
    std::size_t messageBytes() const;
    uint64_t bytesMoved() const { return mMoved.load(); }
    // A copy of the acknowledgement buffer, taken under the lock the thread writes it with.
    std::vector<char> acknowledgement() const;

signals:
    // The acknowledgement of the running exchange has been read (acknowledgement() holds it);
    // the exchange may go on with its replies.
    void acknowledgementRead();
    void sendProgressToGUI(unsigned int total, unsigned int current);
    void sendResultToGUI();
    void sendExceptionToGUI(QString text);

protected:
    void run() override;

private:
    // The steps below throw their failures as texts; an exchange that fails ends with its text
    // in sendExceptionToGUI.
    void handleCommunication();
    void reportFailure(const QString& text);
    // The steps of an exchange. Connects to the server; the socket, or -1 when the failure has
    // been reported (a name that cannot be resolved is thrown).
    int connectToServer();
    void sendMessage(int fd);
    // Reads the server's first reply into the acknowledgement; false when the exchange ends
    // with it (a ping's answer, or a reply of unknown type, which is reported). `ready` tells
    // whether more replies follow.
    bool readAcknowledgement(std::vector<char>& raw, bool& ready);
    // Reads and hands on one reply after the acknowledgement; false when it ends the replies.
    bool readReply(std::vector<char>& raw);
    void readExact(void* destination, std::size_t count);
    // Reads the type of the next frame into the front of `raw`.
    int32_t readFrameType(std::vector<char>& raw);
    // Reads the rest of the head of the frame whose type `raw` holds, appended to `raw`. A reply
    // longer than it may be is refused (nothing from the wire is trusted).
    FrameHead readFrameRest(std::vector<char>& raw);
    // Reads n payload bytes into `out`, growing it only as bytes arrive.
    void readPayload(std::vector<char>& out, uint32_t n);
    void closeSocket();

    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mMoved{0};
    unsigned int mPort = 0;
    const std::vector<char>* mMessage;
    const std::vector<MessagePart>* mParts;
    std::vector<char>* mAck;
    std::vector<char>* mResult;

    mutable std::mutex mAckMutex;
    std::mutex mSocketMutex;
    int mSocket = -1;
    bool mCancelled = false;
};

} // namespace Zavik::OpenCL::Tools
