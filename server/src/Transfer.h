// Transfer.h - one connection's writes, bounded by the progress they make and ended by a stop: a
// stalled reader must not hold the single-threaded server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>

namespace Zavik::OpenCL::Tools {

// A failure of the connection's transfer (the peer closed, reset, stalled): the peer's doing, and
// as frequent as the peer likes.
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peer closed or reset the connection: it is gone, not merely slow.
class PeerGone : public TransportFailure {
public:
    using TransportFailure::TransportFailure;
};

// Checks for a stop signal while a transfer waits this often.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// Writes all `count` bytes to `socket`. The write may take as long as it keeps moving: it fails
// once no byte has gone for `stallLimit`, at once on a stop signal, and once `abort` (when given)
// is set and no byte has gone for a second. A failure throws TransportFailure, PeerGone when the
// peer closed or reset the connection.
void writeAllTo(boost::asio::io_context& service, boost::asio::ip::tcp::socket& socket,
                const void* bytes, std::size_t count, std::chrono::milliseconds stallLimit,
                const std::atomic<bool>* abort = nullptr);

} // namespace Zavik::OpenCL::Tools
