// HostUtils.h - small host-side helpers, each in a header of its own: bounded copies and text
// helpers (HostStrings.h), the processor (HostCpu.h), host and process queries (HostQueries.h),
// NUMA and processor affinity (HostNuma.h), the clock (HostClock.h), memory region copies
// (MemoryRegions.h), half-precision conversion (HalfFloat.h) and file helpers (HostFiles.h).
// Code that needs one of them includes that one; this header gathers them for the rest.
#pragma once

#include "common/HalfFloat.h"
#include "common/HostClock.h"
#include "common/HostCpu.h"
#include "common/HostFiles.h"
#include "common/HostNuma.h"
#include "common/HostQueries.h"
#include "common/HostStrings.h"
#include "common/MemoryRegions.h"
