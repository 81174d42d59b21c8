// ParameterBufferManager.cpp - device buffers kept mapped between launches.
#include "debugger/ParameterBufferManager.h"

#include "DebuggerStatus.h"
#include "common/KitError.h"

#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Tools {

namespace {

// Host copies handed to OpenCL are aligned to a page.
constexpr size_t kHostAlignment = 4096;

} // namespace

MappedStateBuffer::~MappedStateBuffer() {
    release();
}

cl_int MappedStateBuffer::create(cl_context context, cl_command_queue queue, size_t size,
                                 unsigned char fill) {
    release();
    m_queue = queue;
    m_size = size;
    // aligned_alloc wants a multiple of the alignment; the tail beyond `size` is never read.
    const size_t rounded = (size + kHostAlignment - 1) / kHostAlignment * kHostAlignment;
    void* host = rounded == 0 ? nullptr : std::aligned_alloc(kHostAlignment, rounded);
    if (host == nullptr) {
        m_size = 0;
        throw KitError(kHostMemoryExhausted, "Out of host memory for a state buffer");
    }
    std::memset(host, fill, size);
    cl_int status = CL_SUCCESS;
    // Host-visible memory, mapped once for the whole session: the CPU device runs on the very
    // bytes the host reads, so a launch needs no unmap before it and no map after it.
    m_buffer =
        clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR | CL_MEM_ALLOC_HOST_PTR,
                       size, host, &status);
    std::free(host);
    if (status != CL_SUCCESS) {
        m_buffer = nullptr;
        return status;
    }
    m_address = clEnqueueMapBuffer(queue, m_buffer, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, 0, size, 0,
                                   nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
        m_address = nullptr;
        return status;
    }
    m_mapped = true;
    m_keepMapped = true;
    return CL_SUCCESS;
}

void* MappedStateBuffer::map() {
    if (m_size == 0 || m_buffer == nullptr) {
        return nullptr;
    }
    if (m_mapped) {
        return m_address;
    }
    cl_int status = CL_SUCCESS;
    void* address = clEnqueueMapBuffer(m_queue, m_buffer, CL_TRUE, CL_MAP_READ, 0, m_size, 0,
                                       nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
        return nullptr;
    }
    m_address = address;
    m_mapped = true;
    return m_address;
}

cl_mem* MappedStateBuffer::unmap() {
    if (m_size == 0 || m_buffer == nullptr) {
        return nullptr;
    }
    // A mapping made at creation stays for the session (see create).
    if (!m_mapped || m_keepMapped) {
        return &m_buffer;
    }
    if (clEnqueueUnmapMemObject(m_queue, m_buffer, m_address, 0, nullptr, nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    m_mapped = false;
    m_address = nullptr;
    return &m_buffer;
}

cl_int MappedStateBuffer::release() {
    cl_int status = CL_SUCCESS;
    if (m_buffer != nullptr) {
        // A mapping holds a reference of its own: the buffer is freed only once unmapped.
        if (m_mapped) {
            clEnqueueUnmapMemObject(m_queue, m_buffer, m_address, 0, nullptr, nullptr);
            clFinish(m_queue);
        }
        status = clReleaseMemObject(m_buffer);
    }
    m_buffer = nullptr;
    m_address = nullptr;
    m_mapped = false;
    m_keepMapped = false;
    m_size = 0;
    return status;
}

} // namespace Zavik::OpenCL::Tools
