// GuardedMemory.h - the memory of the buffers the kit hands to a kernel, placed so that the
// kernel's reach outside a buffer is caught instead of damaging other memory.
//
// A kernel is the user's unfinished code, and its most common fault is an index just outside its
// buffer. Each buffer's bytes therefore lie in a mapping of their own: the last byte touches an
// inaccessible guard region, and before the first lies a short slack (what rounding the buffer
// to whole pages leaves) filled with a known pattern, then another guard region. The runtime
// uses the bytes in place (CL_MEM_USE_HOST_PTR), so a kernel that runs past the end faults at
// its first access beyond it. A fault handler asks ClaimGuardFault whether the address lies in a
// guard; if so the page is opened, the access noted, and the kernel goes on into memory that
// belongs to nobody. After the launch, TakeViolations tells what the kernel did outside (from
// the noted faults and the slack's pattern) and closes the guards again.
//
// Those two guards are the buffer's own (its near guards): only an access within them is the
// buffer's overrun. Beyond each lies a wider inaccessible distance that keeps the near guards of
// two buffers from ever meeting; an access there lies outside every buffer, and is told as such,
// with how far it lay from the buffer whose distance it fell in.
//
// What cannot be caught: an access farther than that distance reaches, a read of the slack
// before the start, a write into the slack of the very pattern it holds, and anything outside
// the buffers (local memory, a private array).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// A kernel's access outside one buffer, as one launch (or debug step) left it.
struct BoundsViolation {
    std::string buffer;
    uint64_t elements = 0;
    // Past the buffer's end, else before its start.
    bool pastEnd = true;
    // Written, else only read.
    bool wrote = true;
    // Beyond the buffer's near guard, outside every buffer: `distance` bytes before its start or
    // past its end (its first access there), told in elements of `elementBytes` when whole.
    bool outside = false;
    uint64_t distance = 0;
    uint64_t elementBytes = 0;
};

// "Kernel k wrote past the end of buffer o (1000 elements) in configuration G(1100,0,0):L(0,0,0)"
// with `where` "configuration G(1100,0,0):L(0,0,0)"; outside every buffer "Kernel k wrote outside
// its buffers (32768 elements before the start of buffer o) in configuration ...".
std::string DescribeBoundsViolation(const BoundsViolation& violation, const std::string& kernel,
                                    const std::string& where);
// The violations of one launch described one to a line; "" when there are none.
std::string DescribeBoundsViolations(const std::vector<BoundsViolation>& violations,
                                     const std::string& kernel, const std::string& where);

class GuardedBlock {
public:
    // `size` bytes starting at a multiple of `alignment` (a power of two up to a page), their
    // last byte as close to the guard after them as that allows; zero-filled. `name` and
    // `elements` name the buffer in what a violation says. data() is null when `size` is 0 or
    // the system refused the memory.
    GuardedBlock(uint64_t size, uint64_t alignment, const std::string& name, uint64_t elements);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    unsigned char* data() const { return mData; }
    uint64_t size() const { return mSize; }

    // Memory for `size` bytes that arrive before anyone knows what they hold (a message's
    // payload): a block of alignment 1, so that the bytes end right before the back guard, held
    // by the pointer returned (null when the system refused the memory). A buffer variable's
    // record ends with its values, so a kernel can then use them where they arrived (TakeTail).
    static std::shared_ptr<char> ForPayload(uint64_t size);
    // The block of such a payload, sharing the payload's ownership; null for any other bytes.
    static std::shared_ptr<GuardedBlock> OfPayload(const std::shared_ptr<char>& payload);
    // Makes the `size` bytes at `values`, the last of the block's data, its data, as if the block
    // had been made for them with `alignment`, `name` and `elements`. The bytes before them (the
    // record's head) keep their values and are watched as the slack is: a kernel that changes
    // them wrote before the start. False, changing nothing, when the bytes do not end the data,
    // are not so aligned, or leave a head longer than a front guard.
    bool TakeTail(const void* values, uint64_t size, uint64_t alignment, const std::string& name,
                  uint64_t elements);

    // Appends what a kernel did outside the block since the last look (nothing, past its end,
    // before its start, or both) and puts the guards and the slack back as they were.
    void TakeViolations(std::vector<BoundsViolation>& violations);

private:
    // Makes a guard region inaccessible again and gives back the pages a kernel reached.
    static void Close(unsigned char* guard, std::size_t bytes);

    unsigned char* mMapping = nullptr;
    std::size_t mMappingBytes = 0;
    // The distances before the front guard and after the back guard (each kDistanceBytes).
    unsigned char* mFrontDistance = nullptr;
    unsigned char* mBackDistance = nullptr;
    unsigned char* mData = nullptr;
    uint64_t mSize = 0;
    unsigned char* mFrontGuard = nullptr;
    std::size_t mFrontGuardBytes = 0;
    unsigned char* mBackGuard = nullptr;
    std::size_t mBackGuardBytes = 0;
    // Between the front guard and the data, and between the data and the back guard (where the
    // alignment keeps the end from touching it).
    unsigned char* mFrontSlack = nullptr;
    std::size_t mFrontSlackBytes = 0;
    unsigned char* mTailSlack = nullptr;
    std::size_t mTailSlackBytes = 0;
    // The bytes between the slack and the data since TakeTail, and the values they hold.
    unsigned char* mHead = nullptr;
    std::vector<unsigned char> mHeadBytes;
    int mSlot = -1;
    std::string mName;
    uint64_t mElements = 0;
};

// For a fault handler: true when `address` lies in a guard region or the distance beyond it of a
// live block. The page is then made accessible (readable, and writable for a write) and the
// access noted, so that the faulting access can be let through. Safe in a signal handler, also
// on a thread whose own state a kernel damaged: it makes its system call itself.
bool ClaimGuardFault(const void* address, bool write);

// TakeViolations of every live block.
std::vector<BoundsViolation> TakeAllBoundsViolations();

} // namespace Zavik::OpenCL::Tools
