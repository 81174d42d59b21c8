// HostClock.h - the monotonic host clock, its resolution, and sleeping.
#pragma once

#include <cstdint>

namespace Zavik::OpenCL::Utils {

uint64_t ProfilingTimerResolution();
uint64_t AccurateHostTime(); // monotonic nanoseconds
uint64_t HostTime();         // monotonic nanoseconds
// The time from `start` to `end`, two HostTime readings, in milliseconds.
float MillisecondsBetween(uint64_t start, uint64_t end);

} // namespace Zavik::OpenCL::Utils

void clSleep(int ms);
