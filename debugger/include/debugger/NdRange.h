// NdRange.h - the ND-range of a debug session: its dimensions, the global and local sizes, the
// offset, and the work-group counts and sizes they make.
#pragma once

#include <CL/cl.h>

#include <string>

namespace Zavik::OpenCL::Tools {

class NdRange {
public:
    // A refused size writes its reason to `errorText` when it is set.
    explicit NdRange(std::string* errorText = nullptr) : m_errorText(errorText) {}

    unsigned getDim() const { return m_dim; }
    const cl_int4& getGlobalRange() const { return m_global; }
    const cl_int4& getGroupCounts() const { return m_groupCounts; }
    const cl_int4& getLocalRange() const { return m_local; }
    int getNumLocalWorkgroups() const { return m_numGroups; }
    int getNumWorkItemsPerWorkGroup() const { return m_itemsPerGroup; }
    const cl_int4& getOffsetRange() const { return m_offset; }
    int setDefaultDimensions();
    void setDim(unsigned dim) { m_dim = dim; }
    // -107 with the reason "Group size can't be 0" when both x and y are 0.
    int setGlobalRange(int x, int y, int z);
    int setLocalRange(int x, int y, int z);
    void setOffset(int x, int y, int z);
    bool workGroupSizesOk() const;
    // Whether a global index lies within the range (the offset included).
    bool isValid_gxyz(cl_int4 index) const;

    // The sizes changed since the last successful run: work-group buffers made for the old ones
    // no longer fit, so nothing is launched until the next run.
    bool changed() const { return m_changed; }
    void clearChanged() { m_changed = false; }

private:
    std::string* m_errorText;
    unsigned m_dim = 3;
    cl_int4 m_global = {{1, 1, 1, 0}};
    cl_int4 m_local = {{1, 1, 1, 0}};
    cl_int4 m_offset = {{0, 0, 0, 0}};
    cl_int4 m_groupCounts = {{1, 1, 1, 0}};
    int m_numGroups = 1;
    int m_itemsPerGroup = 1;
    bool m_changed = false;
};

} // namespace Zavik::OpenCL::Tools
