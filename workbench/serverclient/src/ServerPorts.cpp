#include "serverclient/ServerPorts.h"

#include "LoopbackAddress.h"
#include "serverclient/ServerFiles.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <sys/socket.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kListingTimeoutMs = 30000;

} // namespace

unsigned int FirstFreePort(const QString& listing, unsigned int minPort, unsigned int maxPort) {
    // A port is taken when a socket of the listing uses it: ":" and its digits, with no further
    // digit after them. Matching the digits anywhere would also take every port whose digits
    // occur inside another number (a longer port, an address, a socket inode), and on a busy
    // machine that leaves no port free at all.
    // A connection that only waits out its last packets (TIME_WAIT) holds no port: a server or a
    // forward binds it all the same. It would otherwise keep the port of a server that has just
    // ended from the next one for a minute.
    QString holding;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("TIME_WAIT"))) {
            holding += line + QLatin1Char('\n');
        }
    }
    const auto taken = [&holding](const QString& port) {
        const QString socketPort = QStringLiteral(":") + port;
        for (qsizetype at = holding.indexOf(socketPort); at >= 0;
             at = holding.indexOf(socketPort, at + 1)) {
            const qsizetype after = at + socketPort.size();
            if (after >= holding.size() || !holding.at(after).isDigit()) {
                return true;
            }
        }
        return false;
    };
    for (unsigned int port = minPort; port < maxPort; ++port) {
        if (!taken(QString::number(port))) {
            return port;
        }
    }
    return 0;
}

bool LoopbackPortBindable(unsigned int port) {
    // A connection waiting out its end on that port as a client's own port (the system gives
    // clients ports of its own range) keeps it taken although the listing cannot tell.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true; // nothing to tell by
    }
    const int yes = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = LoopbackAddress(port);
    const bool bound =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return bound;
}

unsigned int SystemFreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return 0;
    }
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof address;
    unsigned int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

unsigned int FirstFreeLocalPort(unsigned int minPort, unsigned int maxPort) {
    QProcess netstat;
    netstat.start(QStringLiteral("netstat"), {QStringLiteral("-an")});
    QByteArray output;
    if (netstat.waitForStarted()) {
        if (netstat.waitForFinished(kListingTimeoutMs)) {
            output = netstat.readAllStandardOutput();
        } else {
            netstat.kill();
            netstat.waitForFinished();
        }
    }
    const QString listing = TextUpToNul(output);
    for (unsigned int from = minPort; from < maxPort;) {
        const unsigned int port = FirstFreePort(listing, from, maxPort);
        if (port == 0 || LoopbackPortBindable(port)) {
            return port;
        }
        from = port + 1;
    }
    return 0;
}

} // namespace Zavik::OpenCL::Tools
