// KernelAnalyzerGroupSizes.cpp - the per-dimension lists of global and local work-group sizes,
// the matching of the global lists into configurations and the valid local configurations of
// one global configuration.
#include "engine/KernelAnalyzer.h"

#include "engine/NumericListParser.h"

#include "common/KitError.h"
#include "common/Stringify.h"
#include "protocol/ResultsBlock.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

namespace {

// Text that asks for generated local sizes in place of a list. It is compared after SimplifyString
// has removed the blanks, and letter case counts.
const std::string kAutoLocalKeyword = "AutoLocalGroupSizeTest";

// Points at one dimension's lists without owning them, so that stored lists and lists still being
// checked can be counted together.
struct SizeLists {
    const std::vector<int>* globals;
    const std::vector<int>* locals;
    bool generate;
};

// The most configurations an analysis of these lists can make: the global configurations times,
// for each dimension in use, the local sizes it may try (generation adds the runtime's choice
// and the global size itself). Past 64 bits it stays at the largest count.
uint64_t MostConfigurations(const SizeLists (&dimensions)[3]) {
    // Global lists are paired entry by entry, not crossed, so the longest one gives the number of
    // global configurations.
    uint64_t count = 1;
    for (const SizeLists& d : dimensions) {
        count = std::max<uint64_t>(count, d.globals->size());
    }
    for (const SizeLists& d : dimensions) {
        if (d.globals->empty()) {
            continue;
        }
        // With three global sizes in X and Y, two local sizes in X and nine generated ones in Y,
        // the count is 3 * 2 * (9 + 2) = 66. A dimension without local sizes still counts as one
        // choice.
        const uint64_t tried = std::max<uint64_t>(1, d.locals->size() + (d.generate ? 2 : 0));
        if (__builtin_mul_overflow(count, tried, &count)) {
            return UINT64_MAX;
        }
    }
    return count;
}

// Remainder in 64 bits, so that no pair of 32-bit values can overflow it.
bool Divides(int divisor, int value) {
    // The divisor must not be 0, so callers test for that first. In 32 bits, INT_MIN % -1 would
    // overflow. A value of 0 is divided by every other divisor.
    return int64_t(value) % int64_t(divisor) == 0;
}

} // namespace

// Blanks are dropped, not treated as separators: "6 4" becomes "64".
std::string KernelAnalyzer::SimplifyString(const std::string& text) {
    std::string simple;
    simple.reserve(text.size());
    for (const char c : text) {
        // Blank, tab, line feed, vertical tab, form feed and carriage return.
        if (c != ' ' && (c < '\t' || c > '\r')) {
            simple.push_back(c);
        }
    }
    return simple;
}

// Replaces the sizes of one dimension; a value other than DIM_X or DIM_Y selects Z. Globals are
// parsed before locals because the local list is checked against the new global one. Failures are
// thrown as KitError with a prefix telling which of the two texts was refused.
void KernelAnalyzer::SetGroupSizes(EKernelAnalyzerDimensions dimension,
                                   const std::string& globalText, const std::string& localText) {
    std::vector<int>* globals = &mGlobalSizesZ;
    std::vector<int>* locals = &mLocalSizesZ;
    bool* generate = &mAutoLocalZ;
    if (dimension == DIM_X) {
        globals = &mGlobalSizesX;
        locals = &mLocalSizesX;
        generate = &mAutoLocalX;
    } else if (dimension == DIM_Y) {
        globals = &mGlobalSizesY;
        locals = &mLocalSizesY;
        generate = &mAutoLocalY;
    }

    // All or nothing: the new lists are made aside and stored once every check has passed, so
    // that a refused call never leaves a dimension half set for the next analysis.
    std::vector<int> newGlobals = *globals;
    const std::string global = SimplifyString(globalText);
    try {
        NumericListParser parser(global, false);
        if (!parser.Valid()) {
            throw KitError(parser.GetError());
        }
        PopulateGlobalsVector(parser, newGlobals, global);
    } catch (const KitError& error) {
        throw KitError("Failed to parse global workgroup sizes - " + error.text());
    }

    std::vector<int> newLocals = *locals;
    bool newGenerate = *generate;
    const std::string local = SimplifyString(localText);
    try {
        NumericListParser parser(local, false);
        // The keyword is not a number list, so the parser's refusal counts only for other texts.
        if (!parser.Valid() && local != kAutoLocalKeyword) {
            throw KitError(parser.GetError());
        }
        // This takes the new globals, not the stored ones, so a call that switches the dimension
        // off also drops its local sizes.
        PopulateLocalsVector(parser, newGlobals, newLocals, local, newGenerate);
    } catch (const KitError& error) {
        throw KitError("Failed to parse local workgroup sizes - " + error.text());
    }

    // Counted from the lengths alone, before any pair of sizes is looked at: long lists would
    // otherwise take hours to pair up and more memory than the machine has.
    SizeLists after[3] = {{&mGlobalSizesX, &mLocalSizesX, mAutoLocalX},
                          {&mGlobalSizesY, &mLocalSizesY, mAutoLocalY},
                          {&mGlobalSizesZ, &mLocalSizesZ, mAutoLocalZ}};
    // The limit holds for all three dimensions together: the one being set is counted with its new
    // lists, the other two as they are stored.
    after[dimension == DIM_X ? 0 : (dimension == DIM_Y ? 1 : 2)] = {&newGlobals, &newLocals,
                                                                    newGenerate};
    if (MostConfigurations(after) > kMaxResultRecords) {
        throw KitError(
            "Too many configurations: the global and local sizes of all dimensions together "
            "can make more than " +
            stringify(kMaxResultRecords) + ", the most one analysis can run");
    }
    // Generated sizes are not checked here, since many of them will not divide a given global
    // size; CreateValidLocalGroupSizes filters them for each global size instead.
    if (!newGenerate && !newLocals.empty()) {
        try {
            ValidateGlobalLocalVectors(newGlobals, newLocals);
        } catch (const KitError& error) {
            throw KitError("Failed to parse local workgroup sizes - " + error.text());
        }
    }

    *globals = std::move(newGlobals);
    *locals = std::move(newLocals);
    *generate = newGenerate;
    // The index selects an entry of the global lists, so a new X list is started from its first
    // entry.
    if (dimension == DIM_X) {
        mGlobalIndex = 0;
    }
}

// The text "0" alone switches the dimension off and leaves the list empty, while an empty text
// keeps the list passed in. A zero inside a longer list is refused.
void KernelAnalyzer::PopulateGlobalsVector(NumericListParser& parser, std::vector<int>& globals,
                                           const std::string& text) {
    const bool off = text == "0";
    if (off) {
        globals.clear();
    } else if (!text.empty()) {
        globals = parser.GetVector();
    }
    if (!off && CheckVectorForZeroValue(globals)) {
        throw KitError("Can't use zero as a value.");
    }
    // A negative size would only fail at the launch, configuration after configuration.
    for (const int value : globals) {
        if (value < 1) {
            throw KitError(stringify(value) + " is too small: the smallest size is 1");
        }
    }
}

// The order of the cases matters: without global sizes, any local text, the keyword included,
// gives an empty list. For the keyword the parser is not read, as it may have refused that text.
void KernelAnalyzer::PopulateLocalsVector(NumericListParser& parser, std::vector<int>& globals,
                                          std::vector<int>& locals, const std::string& text,
                                          bool& generate) const {
    generate = false;
    if (globals.empty() || text.empty() || text == "0") {
        locals.clear();
    } else if (text == kAutoLocalKeyword) {
        locals = GetAllDeviceLocalGroupSizes();
        generate = true;
    } else {
        locals = parser.GetVector();
    }
}

bool KernelAnalyzer::CheckVectorForZeroValue(const std::vector<int>& values) {
    for (const int value : values) {
        if (value == 0) {
            return true;
        }
    }
    return false;
}

// Each local size must divide each global size, not just its counterpart in the list: with globals
// 64 and 96, a local size of 32 passes and 64 is refused because of 96. A local 0 is skipped,
// which also avoids a division by zero.
void KernelAnalyzer::ValidateGlobalLocalVectors(const std::vector<int>& globals,
                                                const std::vector<int>& locals) {
    for (const int global : globals) {
        for (const int local : locals) {
            if (local != 0 && !Divides(local, global)) {
                throw KitError(ComposeWorkGroupError(global, local));
            }
        }
    }
}

std::string KernelAnalyzer::ComposeWorkGroupError(int global, int local) {
    return stringify(local) + " does not divide " + stringify(global) +
           ".\nThis is not allowed according to OpenCL specification." +
           " \nSee https://registry.khronos.org/OpenCL/ for details.";
}

// Checks that the global lists can be paired by index, and may lengthen one-entry lists to make
// them fit. The lists are changed in place, so an expansion lasts beyond this call. False means
// that the lengths cannot be matched; a missing X list, or Z without Y, throws instead.
bool KernelAnalyzer::CheckVectorLengths(std::vector<int>& x, std::vector<int>& y,
                                        std::vector<int>& z) {
    if (x.empty()) {
        throw KitError("Please supply group sizes for the X dimension");
    }
    if (y.empty() && !z.empty()) {
        throw KitError("Cannot use Z dimension without using Y dimension");
    }
    if (y.size() == x.size() && (z.size() == x.size() || z.empty())) {
        return true;
    }
    if (y.empty() && z.empty()) {
        return true;
    }
    return CheckVectorLengthsWithSingleNumber(x, y, z) ||
           CheckVectorLengthsWithSingleNumber(x, z, y) ||
           CheckVectorLengthsWithSingleNumber(y, z, x);
}

// Repeats one-entry lists up to the length of the reference: with X = {64, 128, 256} and Y = {8},
// Y becomes {8, 8, 8}. An empty list stays empty, so an unused dimension remains unused.
bool KernelAnalyzer::CheckVectorLengthsWithSingleNumber(std::vector<int>& reference,
                                                        std::vector<int>& b, std::vector<int>& c) {
    const size_t length = reference.size();
    if (length < 2) {
        return false;
    }
    // Both lists are checked before either is resized, so a refusal leaves them unchanged.
    for (const std::vector<int>* list : {&b, &c}) {
        if (list->size() != 1 && list->size() != length && !list->empty()) {
            return false;
        }
    }
    for (std::vector<int>* list : {&b, &c}) {
        if (list->size() == 1) {
            list->resize(length, list->front());
        }
    }
    return true;
}

// The powers of two up to the device's limit: 256 gives the nine sizes 1, 2, 4 and so on to 256,
// and a limit of 0 gives none. The 64-bit counter lets the doubling after 2^30 pass INT_MAX
// without overflow and end the loop.
std::vector<int> KernelAnalyzer::GetAllDeviceLocalGroupSizes() const {
    std::vector<int> sizes;
    for (int64_t size = 1; uint64_t(size) <= mMaxWorkGroupSize && size <= INT_MAX; size *= 2) {
        sizes.push_back(int(size));
    }
    return sizes;
}

// Derives the number of dimensions from which global lists are filled, after matching their
// lengths. On failure the output argument is left as it was.
void KernelAnalyzer::PrepareDimensionsToAnalyze(unsigned long& dimensions) {
    try {
        if (!CheckVectorLengths(mGlobalSizesX, mGlobalSizesY, mGlobalSizesZ)) {
            throw KitError("Global work sizes lengths are ilegal");
        }
    } catch (const KitError& error) {
        throw KitError("Failed to verify group sizes: " + error.text());
    }
    if (mGlobalSizesY.empty()) {
        dimensions = 1;
    } else {
        dimensions = mGlobalSizesZ.empty() ? 2 : 3;
    }
}

// Builds the local configurations for the global sizes at mGlobalIndex: first the valid local
// sizes of each dimension, then their combinations, with X varying slowest and Z fastest. A local
// size of 0 stands for the runtime's choice.
void KernelAnalyzer::CreateValidLocalGroupSizes(
    unsigned long dimensions, std::vector<KernelAnalysisLocalConfiguration>& configurations) {
    struct Dimension {
        const std::vector<int>& globals;
        const std::vector<int>& locals;
        bool generate;
        std::vector<int>& valid;
    };
    Dimension all[3] = {{mGlobalSizesX, mLocalSizesX, mAutoLocalX, mValidLocalSizesX},
                        {mGlobalSizesY, mLocalSizesY, mAutoLocalY, mValidLocalSizesY},
                        {mGlobalSizesZ, mLocalSizesZ, mAutoLocalZ, mValidLocalSizesZ}};
    for (Dimension& d : all) {
        d.valid.clear();
        const int global = mGlobalIndex < d.globals.size() ? d.globals[mGlobalIndex] : 0;
        if (d.generate) {
            d.valid.push_back(0);
        }
        for (const int local : d.locals) {
            if (local == 0 || Divides(local, global)) {
                d.valid.push_back(local);
            }
        }
        // The global size itself is one more candidate. For a global size of 12 and a limit of
        // 256, the list is 0, 1, 2, 4 and then 12; for 8 it already ends in 8, so nothing is
        // added. The 0 pushed above keeps back() valid.
        if (d.generate && global != d.valid.back() &&
            int64_t(global) < int64_t(mMaxWorkGroupSize)) {
            d.valid.push_back(global);
        }
    }
    for (unsigned long i = 0; i < 3; ++i) {
        // A dimension in use without a local size falls back to the runtime's choice, so it still
        // takes part in the combinations.
        if (i < dimensions && all[i].valid.empty()) {
            all[i].valid.push_back(0);
        }
    }

    configurations.clear();
    const std::vector<int> none = {0};
    const std::vector<int>& xs = mValidLocalSizesX.empty() ? none : mValidLocalSizesX;
    const std::vector<int>& ys = mValidLocalSizesY.empty() ? none : mValidLocalSizesY;
    const std::vector<int>& zs = mValidLocalSizesZ.empty() ? none : mValidLocalSizesZ;
    for (const int x : xs) {
        for (const int y : ys) {
            for (const int z : zs) {
                // A size of 0 counts as 1 in the product, since the runtime has yet to choose it.
                int64_t size = x == 0 ? 1 : x;
                bool overflow = false;
                if (dimensions >= 2 && y != 0) {
                    overflow = __builtin_mul_overflow(size, int64_t(y), &size);
                }
                // After an overflow the product holds a wrapped value, so it must not be
                // multiplied further or compared with the limit.
                if (dimensions == 3 && z != 0 && !overflow) {
                    overflow = __builtin_mul_overflow(size, int64_t(z), &size);
                }
                // The limit applies to the whole group: with 256, 16 x 16 is kept and 32 x 16 =
                // 512 is left out.
                if (!overflow && uint64_t(size) <= mMaxWorkGroupSize) {
                    configurations.emplace_back(uint32_t(x), uint32_t(y), uint32_t(z));
                }
            }
        }
    }
}

} // namespace Zavik::OpenCL::Tools
