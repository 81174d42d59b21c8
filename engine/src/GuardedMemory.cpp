// GuardedMemory.cpp - buffer memory between guard regions, the table a fault handler reads, and
// what a kernel did outside a buffer.
#include "engine/GuardedMemory.h"

#include "common/RawSystemCall.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace Zavik::OpenCL::Tools {

namespace {

// Before the start a kernel seldom reaches far (a[i - 1]); past the end it reaches as far as its
// range was rounded up: by up to one work group, in two dimensions by whole rows.
constexpr std::size_t kFrontGuardBytes = 64 * 1024;
constexpr std::size_t kMinBackGuardBytes = 1024 * 1024;
// Beyond each guard: the mappings of two blocks may lie side by side, and an access this far
// past one buffer's guard must not land in the guard of the next and be taken for its overrun.
// Address space only; no memory is committed for it.
constexpr std::size_t kDistanceBytes = 16 * 1024 * 1024;

// What a fault handler noted of one block.
enum Noted : unsigned {
    kReadPastEnd = 1,
    kWrotePastEnd = 2,
    kReadBeforeStart = 4,
    kWroteBeforeStart = 8,
    kReadOutside = 16,
    kWroteOutside = 32,
};

// The regions of the live blocks, for the fault handler: plain atomics that a handler may read on
// any thread. A slot is live while its back guard's begin is not zero. The whole mapping runs
// from `begin` to `end`: the distance, the front guard, the data, the back guard, the distance.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> frontBegin{0};
    std::atomic<std::uintptr_t> frontEnd{0};
    std::atomic<std::uintptr_t> backBegin{0};
    std::atomic<std::uintptr_t> backEnd{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<unsigned> noted{0};
    // The first access noted in a distance, 0 while there was none.
    std::atomic<std::uintptr_t> outside{0};
};
constexpr int kSlots = 1024;
Slot g_slots[kSlots];

// The live blocks, for TakeAllBoundsViolations, and the taking of slots.
std::mutex g_blocksLock;
std::set<GuardedBlock*> g_blocks;
bool g_slotTaken[kSlots] = {};

std::size_t pageSize() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t roundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The slack's pattern: a byte that depends on its address, so that a kernel writing one value
// over the slack changes it. Read a table's length at a time.
constexpr std::size_t kPatternBytes = 4096;
const unsigned char* pattern() {
    static const auto* const bytes = [] {
        static unsigned char table[2 * kPatternBytes];
        for (std::size_t i = 0; i < sizeof table; ++i) {
            table[i] = static_cast<unsigned char>(0xA5 ^ (i * 0x3B) ^ (i >> 8));
        }
        return table;
    }();
    return bytes;
}

// Calls `part(at, patternBytes, count)` for each table's length of the `bytes` at `at`; stops at
// the first that returns false.
template <typename Part> bool overPattern(unsigned char* at, std::size_t bytes, Part part) {
    while (bytes > 0) {
        const std::size_t count = std::min(bytes, kPatternBytes);
        if (!part(at, pattern() + (reinterpret_cast<std::uintptr_t>(at) % kPatternBytes), count)) {
            return false;
        }
        at += count;
        bytes -= count;
    }
    return true;
}

void fillPattern(unsigned char* at, std::size_t bytes) {
    (void)overPattern(at, bytes, [](unsigned char* to, const unsigned char* from, std::size_t n) {
        std::memcpy(to, from, n);
        return true;
    });
}

bool holdsPattern(unsigned char* at, std::size_t bytes) {
    return overPattern(at, bytes, [](unsigned char* to, const unsigned char* from, std::size_t n) {
        return std::memcmp(to, from, n) == 0;
    });
}

// The page size as a mask of the page's start, for the fault handler; set with the first block.
std::atomic<std::uintptr_t> g_pageMask{0};

KIT_SIGNAL_SAFE bool within(std::uintptr_t address, const std::atomic<std::uintptr_t>& begin,
                            const std::atomic<std::uintptr_t>& end) {
    return address >= begin.load(std::memory_order_acquire) &&
           address < end.load(std::memory_order_acquire);
}

} // namespace

std::string DescribeBoundsViolation(const BoundsViolation& violation, const std::string& kernel,
                                    const std::string& where) {
    if (violation.outside) {
        const bool whole =
            violation.elementBytes > 0 && violation.distance % violation.elementBytes == 0;
        const uint64_t count =
            whole ? violation.distance / violation.elementBytes : violation.distance;
        const char* unit =
            whole ? (count == 1 ? " element " : " elements ") : (count == 1 ? " byte " : " bytes ");
        return "Kernel " + kernel + (violation.wrote ? " wrote" : " read") +
               " outside its buffers (" + std::to_string(count) + unit +
               (violation.pastEnd ? "past the end" : "before the start") + " of buffer " +
               violation.buffer + ") in " + where;
    }
    return "Kernel " + kernel + (violation.wrote ? " wrote " : " read ") +
           (violation.pastEnd ? "past the end" : "before the start") + " of buffer " +
           violation.buffer + " (" + std::to_string(violation.elements) +
           (violation.elements == 1 ? " element" : " elements") + ") in " + where;
}

std::string DescribeBoundsViolations(const std::vector<BoundsViolation>& violations,
                                     const std::string& kernel, const std::string& where) {
    std::string text;
    for (const BoundsViolation& violation : violations) {
        text += (text.empty() ? "" : "\n") + DescribeBoundsViolation(violation, kernel, where);
    }
    return text;
}

GuardedBlock::GuardedBlock(uint64_t size, uint64_t alignment, const std::string& name,
                           uint64_t elements)
    : mName(name), mElements(elements) {
    const std::size_t page = pageSize();
    g_pageMask.store(~(std::uintptr_t(page) - 1), std::memory_order_relaxed);
    if (size == 0 || size > (uint64_t(1) << 40) || alignment == 0 || alignment > page ||
        (alignment & (alignment - 1)) != 0) {
        return;
    }
    // The start is a multiple of the alignment; the end lies right before the back guard unless
    // the size is not a multiple of the alignment.
    const std::size_t span = roundUp(static_cast<std::size_t>(size), alignment);
    const std::size_t dataBytes = roundUp(span, page);
    mFrontGuardBytes = kFrontGuardBytes;
    mBackGuardBytes = std::max(kMinBackGuardBytes, dataBytes);
    mMappingBytes =
        kDistanceBytes + mFrontGuardBytes + dataBytes + mBackGuardBytes + kDistanceBytes;
    void* mapping =
        mmap(nullptr, mMappingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        mMappingBytes = 0;
        return;
    }
    mMapping = static_cast<unsigned char*>(mapping);
    mFrontDistance = mMapping;
    mFrontGuard = mMapping + kDistanceBytes;
    mBackGuard = mFrontGuard + mFrontGuardBytes + dataBytes;
    mBackDistance = mBackGuard + mBackGuardBytes;
    if (mprotect(mFrontGuard + mFrontGuardBytes, dataBytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(mMapping, mMappingBytes);
        mMapping = nullptr;
        mMappingBytes = 0;
        return;
    }
    mData = mBackGuard - span;
    mSize = size;
    mFrontSlack = mFrontGuard + mFrontGuardBytes;
    mFrontSlackBytes = static_cast<std::size_t>(mData - mFrontSlack);
    mTailSlack = mData + size;
    mTailSlackBytes = span - static_cast<std::size_t>(size);
    fillPattern(mFrontSlack, mFrontSlackBytes);
    fillPattern(mTailSlack, mTailSlackBytes);

    const std::lock_guard<std::mutex> lock(g_blocksLock);
    g_blocks.insert(this);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!g_slotTaken[slot]) {
            g_slotTaken[slot] = true;
            mSlot = slot;
            break;
        }
    }
    // Without a slot (more blocks than any kernel has arguments) a fault in the guards is left
    // to the handler as any other; the slack is still looked at.
    if (mSlot >= 0) {
        Slot& entry = g_slots[mSlot];
        entry.noted.store(0, std::memory_order_relaxed);
        entry.outside.store(0, std::memory_order_relaxed);
        entry.begin.store(reinterpret_cast<std::uintptr_t>(mMapping), std::memory_order_relaxed);
        entry.end.store(reinterpret_cast<std::uintptr_t>(mMapping + mMappingBytes),
                        std::memory_order_relaxed);
        entry.frontBegin.store(reinterpret_cast<std::uintptr_t>(mFrontGuard),
                               std::memory_order_relaxed);
        entry.frontEnd.store(reinterpret_cast<std::uintptr_t>(mFrontGuard + mFrontGuardBytes),
                             std::memory_order_relaxed);
        entry.backEnd.store(reinterpret_cast<std::uintptr_t>(mBackGuard + mBackGuardBytes),
                            std::memory_order_relaxed);
        entry.backBegin.store(reinterpret_cast<std::uintptr_t>(mBackGuard),
                              std::memory_order_release);
    }
}

GuardedBlock::~GuardedBlock() {
    {
        const std::lock_guard<std::mutex> lock(g_blocksLock);
        g_blocks.erase(this);
        if (mSlot >= 0) {
            Slot& entry = g_slots[mSlot];
            entry.backBegin.store(0, std::memory_order_release);
            entry.backEnd.store(0, std::memory_order_relaxed);
            entry.frontBegin.store(0, std::memory_order_relaxed);
            entry.frontEnd.store(0, std::memory_order_relaxed);
            entry.begin.store(0, std::memory_order_relaxed);
            entry.end.store(0, std::memory_order_relaxed);
            g_slotTaken[mSlot] = false;
        }
    }
    if (mMapping != nullptr) {
        munmap(mMapping, mMappingBytes);
    }
}

void GuardedBlock::Close(unsigned char* guard, std::size_t bytes) {
    // The pages go back to the system (a later fault finds them zero) before access is taken away.
    (void)madvise(guard, bytes, MADV_DONTNEED);
    (void)mprotect(guard, bytes, PROT_NONE);
}

void GuardedBlock::TakeViolations(std::vector<BoundsViolation>& violations) {
    if (mData == nullptr) {
        return;
    }
    const unsigned noted =
        mSlot >= 0 ? g_slots[mSlot].noted.exchange(0, std::memory_order_acq_rel) : 0;
    const std::uintptr_t outside =
        mSlot >= 0 ? g_slots[mSlot].outside.exchange(0, std::memory_order_acq_rel) : 0;
    const bool frontWritten =
        !holdsPattern(mFrontSlack, mFrontSlackBytes) ||
        (!mHeadBytes.empty() && std::memcmp(mHead, mHeadBytes.data(), mHeadBytes.size()) != 0);
    const bool tailWritten = !holdsPattern(mTailSlack, mTailSlackBytes);
    if ((noted & (kReadBeforeStart | kWroteBeforeStart)) != 0) {
        Close(mFrontGuard, mFrontGuardBytes);
    }
    if ((noted & (kReadPastEnd | kWrotePastEnd)) != 0) {
        Close(mBackGuard, mBackGuardBytes);
    }
    if ((noted & (kReadOutside | kWroteOutside)) != 0) {
        Close(mFrontDistance, kDistanceBytes);
        Close(mBackDistance, kDistanceBytes);
    }
    if (frontWritten) {
        fillPattern(mFrontSlack, mFrontSlackBytes);
        if (!mHeadBytes.empty()) {
            std::memcpy(mHead, mHeadBytes.data(), mHeadBytes.size());
        }
    }
    if (tailWritten) {
        fillPattern(mTailSlack, mTailSlackBytes);
    }
    if (tailWritten || (noted & (kReadPastEnd | kWrotePastEnd)) != 0) {
        violations.push_back({mName, mElements, true, tailWritten || (noted & kWrotePastEnd) != 0});
    }
    if (frontWritten || (noted & (kReadBeforeStart | kWroteBeforeStart)) != 0) {
        violations.push_back(
            {mName, mElements, false, frontWritten || (noted & kWroteBeforeStart) != 0});
    }
    if (outside != 0) {
        const auto start = reinterpret_cast<std::uintptr_t>(mData);
        BoundsViolation violation{mName, mElements, outside > start, (noted & kWroteOutside) != 0};
        violation.outside = true;
        violation.distance = outside > start ? outside - (start + mSize) : start - outside;
        violation.elementBytes = mElements > 0 && mSize % mElements == 0 ? mSize / mElements : 0;
        violations.push_back(violation);
    }
}

namespace {

// Owns a payload's block for the pointers ForPayload hands out, and tells OfPayload which
// block a payload is.
struct PayloadOwner {
    GuardedBlock* block;
    void operator()(GuardedBlock* owned) const { delete owned; }
};

} // namespace

std::shared_ptr<char> GuardedBlock::ForPayload(uint64_t size) {
    auto* block = new GuardedBlock(size, 1, std::string(), 0);
    const std::shared_ptr<GuardedBlock> owner(block, PayloadOwner{block});
    if (block->data() == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<char>(owner, reinterpret_cast<char*>(block->data()));
}

std::shared_ptr<GuardedBlock> GuardedBlock::OfPayload(const std::shared_ptr<char>& payload) {
    const auto* owner = std::get_deleter<PayloadOwner>(payload);
    return owner != nullptr ? std::shared_ptr<GuardedBlock>(payload, owner->block) : nullptr;
}

bool GuardedBlock::TakeTail(const void* values, uint64_t size, uint64_t alignment,
                            const std::string& name, uint64_t elements) {
    const auto* at = static_cast<const unsigned char*>(values);
    // The head a taking before left stays the head: it lies between the slack and the data.
    unsigned char* head = mHead != nullptr ? mHead : mData;
    if (mData == nullptr || at < mData || at + size != mData + mSize || alignment == 0 ||
        reinterpret_cast<std::uintptr_t>(at) % alignment != 0 ||
        static_cast<std::size_t>(at - head) > kFrontGuardBytes) {
        return false;
    }
    mHeadBytes.assign(static_cast<const unsigned char*>(head), at);
    mHead = head;
    mData = const_cast<unsigned char*>(at);
    mSize = size;
    mName = name;
    mElements = elements;
    return true;
}

KIT_SIGNAL_SAFE bool ClaimGuardFault(const void* address, bool write) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (Slot& slot : g_slots) {
        if (slot.backBegin.load(std::memory_order_acquire) == 0 ||
            !within(at, slot.begin, slot.end)) {
            continue;
        }
        const bool pastEnd = within(at, slot.backBegin, slot.backEnd);
        const bool beforeStart = !pastEnd && within(at, slot.frontBegin, slot.frontEnd);
        // Neither guard and not the data: one of the distances beyond them.
        const bool outside = !pastEnd && !beforeStart && !within(at, slot.frontEnd, slot.backBegin);
        if (!pastEnd && !beforeStart && !outside) {
            continue;
        }
        // A read opens the page for reading only, so that a later write to it is noted too.
        const std::uintptr_t page = at & g_pageMask.load(std::memory_order_relaxed);
        if (RawSystemCall(SYS_mprotect, static_cast<long>(page), 1,
                          write ? PROT_READ | PROT_WRITE : PROT_READ) != 0) {
            return false;
        }
        unsigned mark = 0;
        if (outside) {
            std::uintptr_t none = 0;
            slot.outside.compare_exchange_strong(none, at, std::memory_order_acq_rel);
            mark = write ? kWroteOutside : kReadOutside;
        } else {
            mark = pastEnd ? (write ? kWrotePastEnd : kReadPastEnd)
                           : (write ? kWroteBeforeStart : kReadBeforeStart);
        }
        slot.noted.fetch_or(mark, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

std::vector<BoundsViolation> TakeAllBoundsViolations() {
    std::vector<BoundsViolation> violations;
    const std::lock_guard<std::mutex> lock(g_blocksLock);
    for (GuardedBlock* block : g_blocks) {
        block->TakeViolations(violations);
    }
    return violations;
}

} // namespace Zavik::OpenCL::Tools
