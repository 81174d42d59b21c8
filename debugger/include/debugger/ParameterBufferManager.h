// ParameterBufferManager.h - the device buffers of a debug session that the host keeps mapped
// between micro-kernel launches.
#pragma once

#include <CL/cl.h>

#include <cstddef>

namespace Zavik::OpenCL::Tools {

// One device buffer in host-visible memory, made from a filled host copy and mapped at once for
// the whole session: launches run on it while the host keeps its mapping, and the host reads what
// they wrote once the queue has finished. The buffer is released (after an unmap) when the object
// dies; the session's queue must still live.
class MappedStateBuffer {
public:
    MappedStateBuffer() = default;
    ~MappedStateBuffer();
    MappedStateBuffer(const MappedStateBuffer&) = delete;
    MappedStateBuffer& operator=(const MappedStateBuffer&) = delete;

    // Makes the buffer of `size` bytes, every byte `fill`, in `context` and maps it on `queue`
    // for reading and writing. Returns the first failing OpenCL code, 0 on success; host memory
    // exhaustion is thrown as a KitError with the status -102. A buffer made before is released
    // first.
    cl_int create(cl_context context, cl_command_queue queue, size_t size, unsigned char fill);
    // The mapped address; maps again (blocking, for reading) when the flag is clear. Null for a
    // buffer of size 0 or when the map fails.
    void* map();
    // Where the handle is kept. A buffer mapped since its creation stays mapped; one mapped later
    // is unmapped first. Null for a buffer of size 0 or when the unmap fails.
    cl_mem* unmap();
    cl_int release();

    cl_mem* handle() { return &m_buffer; }
    bool mapped() const { return m_mapped; }
    size_t size() const { return m_size; }

private:
    cl_command_queue m_queue = nullptr;
    cl_mem m_buffer = nullptr;
    void* m_address = nullptr;
    size_t m_size = 0;
    bool m_mapped = false;
    bool m_keepMapped = false; // mapped at creation, for the session
};

} // namespace Zavik::OpenCL::Tools
