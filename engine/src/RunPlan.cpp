// RunPlan.cpp - the per-axis lists of global and local work-group sizes, the matching of the
// global lists into configurations, the valid local configurations of one global configuration,
// and the texts that name a configuration.
#include "engine/RunPlan.h"

#include "engine/NumericListParser.h"

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "common/Stringify.h"
#include "protocol/ResultsBlock.h"
#include "protocol/WireProtocol.h"

#include <CL/cl.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

namespace {

// Turns the size lists of up to three axes into the launches of one analysis. SetGroupSizes parses
// and stores one axis at a time; PrepareDimensionsToAnalyze then brings the global lists to one
// length and works out the number of dimensions. Global sizes are matched by position under the
// shared mGlobalIndex, while the local sizes of the axes are crossed with one another by
// CreateValidLocalGroupSizes. PlanConfigurations stores that cross for the current mGlobalIndex,
// and the methods after it describe the entry at mLocalIndex, so they need a plan made first.
const std::string kAutoLocalKeyword = "AutoLocalGroupSizeTest";

// Points at the lists instead of copying them, so that SetGroupSizes can count stored axes
// together with lists it has not stored yet. The lists have to outlive it.
struct SizeLists {
    const std::vector<int>* globals;
    const std::vector<int>* locals;
    bool generate;
};

// The most configurations an analysis of these lists can make: the global configurations times,
// for each dimension in use, the local sizes it may try (generation adds the runtime's choice
// and the global size itself). Past 64 bits it stays at the largest count.
uint64_t MostConfigurations(const SizeLists (&dimensions)[3]) {
    // Global lists are paired by position, so the longest one gives their count, not the product:
    // 3 sizes on X and 1 on Y make 3.
    uint64_t count = 1;
    for (const SizeLists& d : dimensions) {
        count = std::max<uint64_t>(count, d.globals->size());
    }
    for (const SizeLists& d : dimensions) {
        if (d.globals->empty()) {
            continue;
        }
        // No local sizes still means one try, with the runtime choosing. With 4 global sizes, 2
        // locals on X and 9 generated ones on Y, the bound is 4 * 2 * (9 + 2) = 88.
        const uint64_t tried = std::max<uint64_t>(1, d.locals->size() + (d.generate ? 2 : 0));
        if (__builtin_mul_overflow(count, tried, &count)) {
            return UINT64_MAX;
        }
    }
    return count;
}

// Remainder in 64 bits, so that no pair of 32-bit values can overflow it.
bool Divides(int divisor, int value) {
    // The divisor must not be 0; both callers test for a local size of 0 first. A value of 0 is
    // divisible by anything.
    return int64_t(value) % int64_t(divisor) == 0;
}

// Blanks go everywhere, not only at the ends, so " 0 " compares equal to "0" and commas are the
// only separators that reach the parser.
std::string SimplifyString(const std::string& text) {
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

bool CheckVectorForZeroValue(const std::vector<int>& values) {
    for (const int value : values) {
        if (value == 0) {
            return true;
        }
    }
    return false;
}

// The text "0" alone switches the axis off by emptying its list. A zero among other sizes, as in
// "0,8", is an error instead.
void PopulateGlobalsVector(NumericListParser& parser, std::vector<int>& globals,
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
        // Zero already got its own message above, so only negative sizes are refused here.
        if (value < 1) {
            throw KitError(stringify(value) + " is too small: the smallest size is 1");
        }
    }
}

// Every local size has to divide every global size of the axis: 8 passes with 16 and 24, but 16 is
// refused because of 24. A local size of 0 leaves the choice to the runtime and is exempt.
void ValidateGlobalLocalVectors(const std::vector<int>& globals, const std::vector<int>& locals) {
    for (const int global : globals) {
        for (const int local : locals) {
            if (local != 0 && !Divides(local, global)) {
                throw KitError(RunPlan::ComposeWorkGroupError(global, local));
            }
        }
    }
}

// Stretches single-value lists to the length of the reference: with {8,16,32} as reference, {4}
// becomes {4,4,4}, and an empty list stays empty. A reference needs at least two values.
bool CheckVectorLengthsWithSingleNumber(std::vector<int>& reference, std::vector<int>& b,
                                        std::vector<int>& c) {
    const size_t length = reference.size();
    if (length < 2) {
        return false;
    }
    // Both lists are checked before either is resized, so a false result leaves them untouched for
    // the next choice of reference.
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

bool CheckVectorLengths(std::vector<int>& x, std::vector<int>& y, std::vector<int>& z) {
    if (x.empty()) {
        throw KitError("Please supply group sizes for the X dimension");
    }
    // The number of dimensions is later read off which lists are empty, which works only when no
    // axis is skipped.
    if (y.empty() && !z.empty()) {
        throw KitError("Cannot use Z dimension without using Y dimension");
    }
    if (y.size() == x.size() && (z.size() == x.size() || z.empty())) {
        return true;
    }
    if (y.empty() && z.empty()) {
        return true;
    }
    // X is tried as the reference before Y. With X {64}, Y {8,16} and no Z, X is too short to be
    // one, so Y serves and X becomes {64,64}.
    return CheckVectorLengthsWithSingleNumber(x, y, z) ||
           CheckVectorLengthsWithSingleNumber(x, z, y) ||
           CheckVectorLengthsWithSingleNumber(y, z, x);
}

} // namespace

// Global sizes are read before local ones, because an axis that is switched off drops its local
// sizes. The total count is checked before the pairs, and the members change only at the end.
void RunPlan::SetGroupSizes(EKernelAnalyzerDimensions axis, const std::string& globalText,
                            const std::string& localText) {
    // Any other axis number than X's or Y's means Z.
    const int index = axis == DIM_X ? 0 : (axis == DIM_Y ? 1 : 2);
    AxisSizes& sizes = mAxes[index];

    // All or nothing: the new lists are made aside and stored once every check has passed, so
    // that a refused call never leaves a dimension half set for the next analysis.
    std::vector<int> newGlobals = sizes.globals;
    const std::string global = SimplifyString(globalText);
    // The parser's own complaint is thrown inside the try as well, so it gets the same prefix as
    // the errors of PopulateGlobalsVector.
    try {
        NumericListParser parser(global, false);
        if (!parser.Valid()) {
            throw KitError(parser.GetError());
        }
        PopulateGlobalsVector(parser, newGlobals, global);
    } catch (const KitError& error) {
        throw KitError("Failed to parse global workgroup sizes - " + error.text());
    }

    std::vector<int> newLocals = sizes.locals;
    bool newGenerate = sizes.generate;
    const std::string local = SimplifyString(localText);
    try {
        NumericListParser parser(local, false);
        // The keyword is no number list, so the parser rejects it and it has to be let through
        // here. Local text is checked even when the axis is off, so a malformed one is still
        // refused.
        if (!parser.Valid() && local != kAutoLocalKeyword) {
            throw KitError(parser.GetError());
        }
        newGenerate = false;
        // An empty local list is how "the runtime chooses" is stored; CreateValidLocalGroupSizes
        // turns it into a single 0.
        if (newGlobals.empty() || local.empty() || local == "0") {
            newLocals.clear();
        } else if (local == kAutoLocalKeyword) {
            // The sizes are worked out now from mMaxWorkGroupSize, so the limit has to be set
            // before this call.
            newLocals = GetAllDeviceLocalGroupSizes();
            newGenerate = true;
        } else {
            newLocals = parser.GetVector();
        }
    } catch (const KitError& error) {
        throw KitError("Failed to parse local workgroup sizes - " + error.text());
    }

    // Counted from the lengths alone, before any pair of sizes is looked at: long lists would
    // otherwise take hours to pair up and more memory than the machine has.
    SizeLists after[3] = {{&mAxes[0].globals, &mAxes[0].locals, mAxes[0].generate},
                          {&mAxes[1].globals, &mAxes[1].locals, mAxes[1].generate},
                          {&mAxes[2].globals, &mAxes[2].locals, mAxes[2].generate}};
    // The axis being set is counted with its new lists and the other two with their stored ones,
    // which is the plan as it would stand after this call.
    after[index] = {&newGlobals, &newLocals, newGenerate};
    // This is an upper bound: local sizes that do not divide their global size are counted too,
    // though planning drops them later.
    if (MostConfigurations(after) > kMaxResultRecords) {
        throw KitError(
            "Too many configurations: the global and local sizes of all dimensions together "
            "can make more than " +
            stringify(kMaxResultRecords) + ", the most one analysis can run");
    }
    // Generated sizes skip this check, since those that do not divide are filtered out for each
    // global size. Sizes the user typed are reported instead of being dropped silently.
    if (!newGenerate && !newLocals.empty()) {
        try {
            ValidateGlobalLocalVectors(newGlobals, newLocals);
        } catch (const KitError& error) {
            throw KitError("Failed to parse local workgroup sizes - " + error.text());
        }
    }

    sizes.globals = std::move(newGlobals);
    sizes.locals = std::move(newLocals);
    sizes.generate = newGenerate;
    // Only a new X list starts the walk over the global sizes again; setting Y or Z leaves the
    // position alone.
    if (axis == DIM_X) {
        mGlobalIndex = 0;
    }
}

// The arguments are global first, but the text names the local size first: (16, 5) gives "5 does
// not divide 16".
std::string RunPlan::ComposeWorkGroupError(int global, int local) {
    return stringify(local) + " does not divide " + stringify(global) +
           ".\nThis is not allowed according to OpenCL specification." +
           " \nSee https://registry.khronos.org/OpenCL/ for details.";
}

std::vector<int> RunPlan::GetAllDeviceLocalGroupSizes() const {
    std::vector<int> sizes;
    // Powers of two up to the limit: 256 gives 1 to 256, nine sizes, and 200 stops at 128. The
    // 64-bit counter lets the step from 2^30 to 2^31 end the loop without overflowing an int.
    for (int64_t size = 1; uint64_t(size) <= mMaxWorkGroupSize && size <= INT_MAX; size *= 2) {
        sizes.push_back(int(size));
    }
    return sizes;
}

// Clears only the axes; the indices, the iteration count and the planned configurations keep their
// values.
void RunPlan::Reset() {
    for (AxisSizes& axis : mAxes) {
        axis = AxisSizes();
    }
}

// Works on the stored lists themselves: X {64,128} with Y {8} leaves Y as {8,8} and gives 2
// dimensions. After success every list that is not empty has the same length, which lets the other
// methods index them all with mGlobalIndex. On an error `dimensions` is not written.
void RunPlan::PrepareDimensionsToAnalyze(unsigned long& dimensions) {
    std::vector<int>& xs = mAxes[DIM_X].globals;
    std::vector<int>& ys = mAxes[DIM_Y].globals;
    std::vector<int>& zs = mAxes[DIM_Z].globals;
    try {
        if (!CheckVectorLengths(xs, ys, zs)) {
            throw KitError("Global work sizes lengths are ilegal");
        }
    } catch (const KitError& error) {
        throw KitError("Failed to verify group sizes: " + error.text());
    }
    if (ys.empty()) {
        dimensions = 1;
    } else {
        dimensions = zs.empty() ? 2 : 3;
    }
}

// Filters the local sizes of each axis against its current global size, then crosses the axes and
// keeps the combinations within mMaxWorkGroupSize. With global size 12, generation and a limit of
// 256, an axis offers 0, 1, 2, 4 and 12. The result can be empty when every combination exceeds
// the limit.
void RunPlan::CreateValidLocalGroupSizes(
    unsigned long dimensions, std::vector<KernelAnalysisLocalConfiguration>& configurations) {
    for (AxisSizes& d : mAxes) {
        d.validLocals.clear();
        // An axis without a size at this position counts as 0, so the lookup never runs past the
        // end of its list.
        const int global = mGlobalIndex < d.globals.size() ? d.globals[mGlobalIndex] : 0;
        if (d.generate) {
            // The 0 stands for the runtime's choice. It also guarantees that back() below has an
            // element to return.
            d.validLocals.push_back(0);
        }
        for (const int local : d.locals) {
            if (local == 0 || Divides(local, global)) {
                d.validLocals.push_back(local);
            }
        }
        // The powers of two ascend, so a global size already among them is the last entry: 64 ends
        // the list itself and is not added twice, whereas 12 is.
        if (d.generate && global != d.validLocals.back() &&
            int64_t(global) < int64_t(mMaxWorkGroupSize)) {
            d.validLocals.push_back(global);
        }
    }
    for (unsigned long i = 0; i < 3; ++i) {
        if (i < dimensions && mAxes[i].validLocals.empty()) {
            mAxes[i].validLocals.push_back(0);
        }
    }

    configurations.clear();
    // An axis with nothing to offer still has to pass through the loops once, or the whole cross
    // would come out empty.
    const std::vector<int> none = {0};
    const std::vector<int>* valid[3];
    for (int i = 0; i < 3; ++i) {
        valid[i] = mAxes[i].validLocals.empty() ? &none : &mAxes[i].validLocals;
    }
    // X changes slowest and Z fastest; mLocalIndex counts through the stored plan in this order.
    for (const int x : *valid[DIM_X]) {
        for (const int y : *valid[DIM_Y]) {
            for (const int z : *valid[DIM_Z]) {
                // A 0 counts as 1, since a size left to the runtime uses up none of the limit.
                // With a limit of 256, 16 x 16 is kept, 16 x 32 is dropped and 0 x 32 counts as
                // 32.
                int64_t size = x == 0 ? 1 : x;
                bool overflow = false;
                if (dimensions >= 2 && y != 0) {
                    overflow = __builtin_mul_overflow(size, int64_t(y), &size);
                }
                // Two 32-bit sizes fit into the 64-bit product but a third may not. The flag is
                // needed because a wrapped product could look small enough to pass.
                if (dimensions == 3 && z != 0 && !overflow) {
                    overflow = __builtin_mul_overflow(size, int64_t(z), &size);
                }
                if (!overflow && uint64_t(size) <= mMaxWorkGroupSize) {
                    configurations.emplace_back(uint32_t(x), uint32_t(y), uint32_t(z));
                }
            }
        }
    }
}

namespace {

// The most iterations one configuration's record can hold within a reply.
constexpr uint64_t kMaxIterations =
    (kMaxReplyBytes - kResultsFrameBytes - kResultRecordBytes) / kResultSampleBytes;

} // namespace

void RunPlan::SetIterations(unsigned int iterations) {
    if (iterations == 0) {
        throw KitError("Please set iterations to at least 1");
    }
    // This bounds a single configuration only; CheckResultsFit weighs the iterations against all
    // configurations together. A refused count leaves mIterations as it was.
    if (iterations > kMaxIterations) {
        throw KitError("Cannot run " + stringify(iterations) +
                       " iterations: their timings would not fit in the results (at most " +
                       stringify(kMaxIterations) + " iterations)");
    }
    mIterations = iterations;
}

// Plans every global size into a local list just to count the records, so mLocalConfigurations
// stays untouched. The loop runs on the member mGlobalIndex and leaves it at GlobalCount(), past
// the last size, so it has to be set again before anything is planned or described.
void RunPlan::CheckResultsFit(unsigned int dimensions) {
    uint64_t records = 0;
    std::vector<KernelAnalysisLocalConfiguration> configurations;
    for (mGlobalIndex = 0; mGlobalIndex < GlobalCount(); ++mGlobalIndex) {
        CreateValidLocalGroupSizes(dimensions, configurations);
        records += configurations.size();
    }
    const uint64_t recordBytes = kResultRecordBytes + kResultSampleBytes * mIterations;
    // Dividing the room avoids a product that could overflow. If 1000 bytes were free and a record
    // took 300, 3 records would fit and a fourth would be refused.
    if (records > (kMaxReplyBytes - kResultsFrameBytes) / recordBytes) {
        throw KitError(
            "Cannot run " + stringify(records) + " configurations of " + stringify(mIterations) +
            " iterations: their timings would not fit in the results; lower the iterations "
            "or the number of sizes");
    }
}

// Has to be called again whenever mGlobalIndex moves, as the plan holds for one global size only.
// It does not touch mLocalIndex.
void RunPlan::PlanConfigurations(unsigned int dimensions) {
    CreateValidLocalGroupSizes(dimensions, mLocalConfigurations);
}

// Both indices must be in range, as they are not checked here. Fields of axes beyond `dimensions`
// keep what the record held, and a local size of 0 is recorded as 0.
void RunPlan::RecordConfigurationSizes(unsigned int dimensions,
                                       KernelAnalysisResults& record) const {
    const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
    record.globalX = uint32_t(mAxes[DIM_X].globals[mGlobalIndex]);
    record.localX = local.x;
    if (dimensions >= 2) {
        record.globalY = uint32_t(mAxes[DIM_Y].globals[mGlobalIndex]);
        record.localY = local.y;
    }
    if (dimensions == 3) {
        record.globalZ = uint32_t(mAxes[DIM_Z].globals[mGlobalIndex]);
        record.localZ = local.z;
    }
}

// After the prefix, sizes 64,32 with locals 8,0 in iteration 3 read "64,32, local group size 8,0,
// iteration 3:", and the error follows on its own line.
std::string RunPlan::ConfigurationFailure(unsigned int dimensions, const std::string& error) const {
    const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
    std::string globals = stringify(mAxes[DIM_X].globals[mGlobalIndex]);
    std::string locals = stringify(local.x);
    if (dimensions >= 2) {
        globals += "," + stringify(mAxes[DIM_Y].globals[mGlobalIndex]);
        locals += "," + stringify(local.y);
    }
    if (dimensions == 3) {
        globals += "," + stringify(mAxes[DIM_Z].globals[mGlobalIndex]);
        locals += "," + stringify(local.z);
    }
    return kConfigurationFailurePrefix + globals + ", local group size " + locals + ", iteration " +
           stringify(mIteration) + ":\n" + error;
}

LaunchSizes RunPlan::ConfigurationSizes(unsigned int dimensions) const {
    // Unlike the plain indexing above, at() throws when nothing is planned at this index.
    const KernelAnalysisLocalConfiguration& configuration = mLocalConfigurations.at(mLocalIndex);
    const uint32_t localValues[3] = {configuration.x, configuration.y, configuration.z};
    LaunchSizes sizes;
    uint64_t localProduct = 1;
    for (unsigned int d = 0; d < dimensions && d < 3; ++d) {
        const int value = mAxes[d].globals.at(mGlobalIndex);
        // A size that is not positive would be widened to an enormous one, which some runtimes
        // accept and then crash on: refused here as the runtime should.
        if (value <= 0) {
            throw KitError(
                FormatClError("Failed to enqueue the kernel", CL_INVALID_GLOBAL_WORK_SIZE));
        }
        sizes.global[d] = size_t(value);
        sizes.local[d] = localValues[d];
        localProduct *= localValues[d];
    }
    // One 0 among the axes makes the product 0, so locals 8 and 0 hand the whole local size to the
    // runtime, not just the second axis.
    sizes.runtimeChoosesLocal = localProduct == 0;
    return sizes;
}

// All three axes are printed whatever the number of dimensions: globals 64,32,1 with locals 8,4,1
// give "G(64,32,1):L(8,4,1)".
std::string RunPlan::ConfigurationText(const LaunchSizes& sizes) {
    const size_t* lists[2] = {sizes.global, sizes.local};
    std::string configuration;
    for (int list = 0; list < 2; ++list) {
        configuration += list == 0 ? "G(" : ":L(";
        for (int d = 0; d < 3; ++d) {
            configuration += stringify(lists[list][d]) + (d < 2 ? "," : ")");
        }
    }
    return configuration;
}

// One underscore joins global and local size and two separate the axes: 64 with 8 and 32 with 4
// give "64_8__32_4". The index is checked first because a plan can be empty.
std::string RunPlan::OutputFileSuffix(unsigned int dimensions) const {
    if (mLocalIndex >= mLocalConfigurations.size()) {
        throw KitError("No local configuration to name the output after");
    }
    const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
    std::string suffix =
        stringify(mAxes[DIM_X].globals.at(mGlobalIndex)) + "_" + stringify(local.x);
    if (dimensions >= 2) {
        suffix +=
            "__" + stringify(mAxes[DIM_Y].globals.at(mGlobalIndex)) + "_" + stringify(local.y);
    }
    if (dimensions == 3) {
        suffix +=
            "__" + stringify(mAxes[DIM_Z].globals.at(mGlobalIndex)) + "_" + stringify(local.z);
    }
    return suffix;
}

} // namespace Zavik::OpenCL::Tools
