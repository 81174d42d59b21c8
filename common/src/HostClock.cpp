// HostClock.cpp - the monotonic clock, its resolution, and sleeping.
#include "common/HostClock.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace Zavik::OpenCL::Utils {

uint64_t ProfilingTimerResolution() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC, &resolution);
    return static_cast<uint64_t>(resolution.tv_nsec);
}

uint64_t AccurateHostTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t HostTime() {
    return AccurateHostTime();
}

float MillisecondsBetween(uint64_t start, uint64_t end) {
    return static_cast<float>(static_cast<float>(end - start) / 1000000.0);
}

} // namespace Zavik::OpenCL::Utils

void clSleep(int ms) {
    // A negative time would wrap into a sleep of over an hour.
    if (ms <= 0) {
        return;
    }
    usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms) * 1000u));
}
