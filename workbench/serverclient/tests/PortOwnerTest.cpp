// PortOwnerTest.cpp - which process holds a listening port: the sockets of the system's tables and
// the descriptors of a process and of the processes below it.
#include "serverclient/PortOwner.h"
#include "serverclient/ServerSignals.h"

#include "common/Paths.h"

#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;

TEST(PortOwner, OnlyListeningSocketsOfThePortAreTaken) {
    const std::string tail = " 00000000:00000000 00:00000000 00000000  1000        0 ";
    // State 0A marks a listening socket and 01 a connected one; ports are in hexadecimal. Row 1
    // has the wanted local port but is connected, row 3 has the longer IPv6 addresses, and row 4
    // breaks off and must be skipped.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 00000000:13AA 00000000:0000 0A" +
        tail +
        "111 1 0 100 0 0 10 0\n"
        "   1: 0100007F:13AA 0100007F:9C40 01" +
        tail +
        "222 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:13AB 00000000:0000 0A" +
        tail +
        "333 1 0 100 0 0 10 0\n"
        "   3: 00000000000000000000000000000000:13AA 00000000000000000000000000000000:0000 0A" +
        tail +
        "444 1 0 100 0 0 10 0\n"
        "   4: cut short\n";
    const struct {
        uint32_t port;
        // Matches are joined in table order, one per line. 0x9C40 occurs only as a remote port and
        // 0x13AC nowhere, so both give an empty text.
        const char* sockets;
    } kCases[] = {{0x13AA, "socket:[111]\nsocket:[444]\n"},
                  {0x13AB, "socket:[333]\n"},
                  {0x9C40, ""},
                  {0x13AC, ""}};
    for (const auto& c : kCases) {
        EXPECT_EQ(ListeningSocketsIn(table, c.port), c.sockets) << c.port;
    }
    EXPECT_EQ(ListeningSocketsIn("", 0x13AA), "");
}

// A port held by this process, by a server it started, and by nobody.
TEST(PortOwner, ThePortOfAProcessOrOfOneItStartedIsItsOwn) {
    // SOCK_CLOEXEC keeps the server started below from inheriting this descriptor; with it the
    // server would seem to hold ownPort too.
    int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(own, 0);
    // Reads own when the scope ends, so setting it to -1 after the close further down prevents a
    // second close.
    const auto closeOwn = qScopeGuard([&] {
        if (own >= 0) {
            close(own);
        }
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(own, 1), 0);
    // The address was bound with port 0, so the number the system chose is read back here.
    ASSERT_EQ(getsockname(own, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint32_t ownPort = ntohs(address.sin_port);
    const uint32_t serverPort = workbenchtest::OwnPortRangeStart(1) + 3;
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QString::fromLocal8Bit(qgetenv("KIT_BIN_DIR")) + "/VNServer64",
                 {QString::number(serverPort)});
    // Runs also when an ASSERT leaves the test early, and before the QProcess object is destroyed.
    const auto end = qScopeGuard([&] {
        server.kill();
        server.waitForFinished();
        QFile::remove(QString::fromStdString(GetTempDir()) + "VNError" +
                      QString::number(serverPort) + ".log");
    });
    // The server has to be listening before its port can be looked up, and an answered ping shows
    // that it is.
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return PingServerAt(serverPort, 500); }, 30000));
    const auto serverPid = static_cast<pid_t>(server.processId());
    EXPECT_TRUE(ListensOn(getpid(), ownPort));
    // The server is a child of this process, so its port counts for this process as well.
    EXPECT_TRUE(ListensOn(getpid(), serverPort));
    EXPECT_TRUE(ListensOn(serverPid, serverPort));
    // The server answers on its port, yet the port of the process that started it is not its.
    EXPECT_FALSE(ListensOn(serverPid, ownPort));
    close(own);
    own = -1;
    EXPECT_FALSE(ListensOn(getpid(), ownPort));
    // Process id 0 must own nothing, even though the server is still listening on that port.
    EXPECT_FALSE(ListensOn(0, serverPort));
}
