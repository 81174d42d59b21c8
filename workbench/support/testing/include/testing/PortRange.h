// PortRange.h - the ports a test's servers are started on.
#pragma once

#include <unistd.h>

namespace workbenchtest {

// The first of the 400 ports the servers of this test process choose from. Each kind of test
// (`band` 0 to 3) has ports of its own, spread by process so that runs beside each other rarely
// meet. All lie below 32768: the system gives the ports above to client sockets, which a busy
// machine may hold at any moment between the choice of a free port and the server's bind.
inline unsigned OwnPortRangeStart(unsigned band) {
    return 10000u + band * 5000u + static_cast<unsigned>(::getpid() % 1000) * 4u;
}

} // namespace workbenchtest
