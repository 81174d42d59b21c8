// Transfer.h - one connection's reads and writes, bounded by a deadline and ended by a stop
// signal: a stalled or trickling peer must not hold the single-threaded server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

// Checks for a stop signal while a transfer waits this often.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// Reads exactly `count` bytes from `socket` by `deadline`. A failure throws TransportFailure
// named by `operation`, or by the system's text alone when `operation` is null.
void readExactFrom(boost::asio::io_context& service, boost::asio::ip::tcp::socket& socket,
                   void* bytes, std::size_t count, const char* operation,
                   std::chrono::steady_clock::time_point deadline);

// Writes all `count` bytes to `socket` by `deadline`; a failure throws TransportFailure.
void writeAllTo(boost::asio::io_context& service, boost::asio::ip::tcp::socket& socket,
                const void* bytes, std::size_t count,
                std::chrono::steady_clock::time_point deadline);

} // namespace Zavik::OpenCL::Tools
