// PortRange.h - the ports a test's servers are started on.
#pragma once

#include <cstdint>
#include <unistd.h>

namespace workbenchtest {

// The first of the ports the servers of this test process choose from. Each kind of test (`band`
// 0 to 3) has 5000 ports of its own, spread by process so that runs beside each other rarely
// meet. The process number is scattered first: ctest starts tests one after another, so tests
// running side by side have nearby numbers, and nearby starts would hand two of them the same
// few ports they take first. All lie below 32768: the system gives the ports above to client
// sockets, which a busy machine may hold at any moment between the choice of a free port and
// the server's bind.
inline unsigned OwnPortRangeStart(unsigned band) {
    // Multiplying by a number near 2^32 / golden ratio sends consecutive numbers far apart.
    const uint32_t scattered = static_cast<uint32_t>(::getpid()) * 2654435761u;
    return 10000u + band * 5000u + (scattered >> 22) % 1000u * 4u;
}

} // namespace workbenchtest
