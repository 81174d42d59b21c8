// NdRange.cpp - setting the sizes of an ND-range and checking that they make work groups.
#include "debugger/NdRange.h"

#include <climits>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kErrorGroupSizeZero = -107;

// A product of three sizes that does not fit an int is kept as INT_MAX + 1 would not be: as -1.
int checkedProduct(const cl_int4& v) {
    const long long product = static_cast<long long>(v.s[0]) * v.s[1] * v.s[2];
    return product > INT_MAX || product < INT_MIN ? -1 : static_cast<int>(product);
}

} // namespace

int NdRange::setGlobalRange(int x, int y, int z) {
    if (x == 0 && y == 0) {
        if (m_errorText != nullptr) {
            *m_errorText = "Group size can't be 0";
        }
        return kErrorGroupSizeZero;
    }
    m_global = {{x, y, z, 0}};
    m_changed = true;
    // The dimensions up to the last one with a size: 4:0:2 is a three-dimensional range.
    m_dim = z > 0 ? 3u : y > 0 ? 2u : 1u;
    return 0;
}

int NdRange::setLocalRange(int x, int y, int z) {
    m_local = {{x, y, z, 0}};
    m_changed = true;
    for (int d = 0; d < 3; ++d) {
        if (m_local.s[d] != 0) {
            m_groupCounts.s[d] = m_global.s[d] / m_local.s[d];
        } else {
            m_local.s[d] = 1;
            m_groupCounts.s[d] = m_global.s[d] != 0 ? m_global.s[d] : 1;
        }
    }
    m_numGroups = checkedProduct(m_groupCounts);
    m_itemsPerGroup = checkedProduct(m_local);
    return 0;
}

void NdRange::setOffset(int x, int y, int z) {
    m_offset = {{x, y, z, 0}};
}

bool NdRange::workGroupSizesOk() const {
    for (int d = 0; d < 3; ++d) {
        if (m_global.s[d] < 0 || m_local.s[d] < 0) {
            return false;
        }
        if (m_global.s[d] != 0 && (m_local.s[d] == 0 || m_local.s[d] > m_global.s[d] ||
                                   m_global.s[d] % m_local.s[d] != 0)) {
            return false;
        }
    }
    // A used dimension without a single work group leaves nothing to run.
    for (unsigned d = 0; d < m_dim && d < 3; ++d) {
        if (m_groupCounts.s[d] == 0) {
            return false;
        }
    }
    // Counts that overflow are kept as -1 and refused with the negative ones.
    return m_itemsPerGroup >= 0 && m_numGroups >= 0;
}

int NdRange::setDefaultDimensions() {
    m_global = {{1, 1, 1, 0}};
    m_local = {{1, 1, 1, 0}};
    m_groupCounts = {{1, 1, 1, 0}};
    m_offset = {{0, 0, 0, 0}};
    m_numGroups = 1;
    m_itemsPerGroup = 1;
    return 0;
}

bool NdRange::isValid_gxyz(cl_int4 index) const {
    for (int d = 0; d < 3; ++d) {
        if (index.s[d] < 0) {
            return false;
        }
        if (m_global.s[d] > 0 && static_cast<long long>(index.s[d]) >=
                                     static_cast<long long>(m_global.s[d]) + m_offset.s[d]) {
            return false;
        }
    }
    return true;
}

} // namespace Zavik::OpenCL::Tools
