// PeerOwnerTest.cpp - who owns the peer of a loopback connection, from the kernel's socket
// tables, and the server's refusal of connections from another user's processes.
#include "WireClient.h"

#include "server/PeerOwner.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

namespace {

// A listening socket on 8080, a connection from port 50000 to it (both ends), one from 50001 whose
// client has closed (no inode, user 0), and in the IPv6 table an IPv4-mapped client on 50002.
const char* const kTable4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "2222 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 "
    "3333 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   4: garbage\n";
const char* const kTable6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:1F90 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 4444 1 0000000000000000 20 4 30 10 -1\n";

tcp::endpoint loopback(unsigned short port, const char* address = "127.0.0.1") {
    return tcp::endpoint(make_address(address), port);
}

} // namespace

TEST(PeerOwner, FindsTheSocketByBothItsEnds) {
    struct Case {
        const char* what;
        const char* table;
        tcp::endpoint local;
        tcp::endpoint remote;
        bool found;
        uid_t uid;
        unsigned long inode;
    };
    const Case cases[] = {
        {"client's end", kTable4, loopback(50000), loopback(8080), true, 1000, 2222},
        {"server's end", kTable4, loopback(8080), loopback(50000), true, 0, 3333},
        {"closed client", kTable4, loopback(50001), loopback(8080), true, 0, 0},
        {"mapped address", kTable6, loopback(50002), loopback(8080), true, 1001, 4444},
        {"IPv6 form of it", kTable6, loopback(50002, "::ffff:127.0.0.1"), loopback(8080), true,
         1001, 4444},
        {"other address", kTable4, loopback(50000, "127.0.0.2"), loopback(8080), false, 0, 0},
        {"other remote", kTable4, loopback(50000), loopback(8081), false, 0, 0},
        {"other table", kTable6, loopback(50000), loopback(8080), false, 0, 0},
        {"empty table", "", loopback(50000), loopback(8080), false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<SocketEntry> entry = FindSocketEntry(c.table, c.local, c.remote);
        ASSERT_EQ(entry.has_value(), c.found) << c.what;
        if (entry) {
            EXPECT_EQ(entry->uid, c.uid) << c.what;
            EXPECT_EQ(entry->inode, c.inode) << c.what;
        }
    }
}

// The owner of a real connection's peer is this process's user while the peer holds its end;
// once the peer has closed it, no one can be named.
TEST(PeerOwner, OwnerOfARealConnectionWhileItsPeerHoldsIt) {
    boost::asio::io_context service;
    tcp::acceptor acceptor(service, loopback(0));
    tcp::socket client(service);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted(service);
    acceptor.accept(accepted);
    const tcp::endpoint ours = accepted.local_endpoint();
    const tcp::endpoint theirs = accepted.remote_endpoint();
    PeerOwners owners;
    std::string why;
    bool closed = true;
    const std::optional<uid_t> owner = owners.ownerOf(ours, theirs, why, closed);
    ASSERT_TRUE(owner.has_value()) << why;
    EXPECT_EQ(*owner, geteuid());
    EXPECT_FALSE(closed);

    client.close();
    EXPECT_EQ(owners.ownerOf(ours, theirs, why, closed), std::nullopt);
    EXPECT_EQ(why, "it closed its end before it could be told whose it was");
    EXPECT_TRUE(closed);
}

namespace {

// Runs `client` in a child process as user 65534 and returns its exit code (-1: it did not end
// normally); 2 means the child could not become that user.
int runAsOtherUser(const std::function<bool()>& client) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        _exit(client() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

// A process of another user reaches nothing, the abort included: its ping, its call and its abort
// are closed unanswered and logged, whether it keeps its end open until the server closes it or
// closes at once (the server then cannot tell whose it was, and refuses it all the same), while
// the server goes on serving its own user.
TEST(PeerOwner, ServerRefusesAnotherUsersProcess) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a client as another user needs root";
    }
    if (runAsOtherUser([] { return true; }) == 2) {
        GTEST_SKIP() << "this system does not let the test become another user";
    }
    ServerProcess server;
    const std::string ofTheUser = " of user 65534";
    const std::string closedAtOnce = ": it closed its end before it could be told whose it was";
    struct Case {
        const char* name;
        Bytes message;
        bool closesAtOnce;
        const std::string& logged;
    };
    const Case cases[] = {
        {"ping", signalMessage(6), false, ofTheUser},
        {"call", functionMessage(13), false, ofTheUser},
        {"abort kept open", signalMessage(5), false, ofTheUser},
        {"abort closed at once", signalMessage(5), true, closedAtOnce},
    };
    const std::string logPath = tempDir() + "VNError" + std::to_string(server.port()) + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(logPath.c_str());
        if (c.closesAtOnce) {
            // Half a ping of the owner holds the server while the other process writes and
            // closes, so that the server looks at that connection only once it is closed.
            Connection holder(server.port());
            ASSERT_TRUE(holder.send({6, 0}));
            ASSERT_TRUE(waitAllAccepted(server.port()));
            EXPECT_EQ(runAsOtherUser([&] {
                          Connection connection(server.port());
                          return connection.send(c.message);
                      }),
                      0);
            ASSERT_TRUE(holder.send({0, 0}));
            EXPECT_EQ(holder.read(4), Bytes({6, 0, 0, 0}));
        } else {
            EXPECT_EQ(runAsOtherUser([&] {
                          Connection connection(server.port());
                          return connection.send(c.message) && connection.closedWithoutData();
                      }),
                      0);
        }
        Connection own(server.port());
        ASSERT_TRUE(own.send(signalMessage(6)));
        EXPECT_EQ(own.read(4), Bytes({6, 0, 0, 0}));
        const std::string log = readFile(logPath);
        EXPECT_EQ(log.rfind("Refused a connection from 127.0.0.1:", 0), 0u) << log;
        EXPECT_EQ(log.size() - log.find(c.logged), c.logged.size() + 1) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    EXPECT_EQ(server.stop(), 0);
    unlink(logPath.c_str());
}
