// Transfer.cpp - one connection's bounded reads and writes.
#include "Transfer.h"

#include "server/StopSignals.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <string>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Runs one asynchronous transfer, started by `start` with its completion handler, until
// `deadline`: one stalled or trickling peer must not hold the single-threaded server. A transfer
// still running then is cut by closing the socket and reported as timed out.
template <typename Start>
boost::system::error_code runBounded(asio::io_context& service, tcp::socket& socket,
                                     const char* operation,
                                     std::chrono::steady_clock::time_point deadline, Start start) {
    boost::system::error_code result = asio::error::would_block;
    service.restart();
    start([&result](const boost::system::error_code& error, std::size_t) { result = error; });
    // In slices, so that a stop signal ends the wait too.
    for (auto now = std::chrono::steady_clock::now();
         !service.stopped() && now < deadline && StopSignal() == 0;
         now = std::chrono::steady_clock::now()) {
        service.run_until(std::min(deadline, now + kStopCheckInterval));
    }
    if (!service.stopped()) {
        boost::system::error_code ignored;
        socket.close(ignored);
        service.run();
        throw TransportFailure(std::string(operation) +
                               (StopSignal() != 0 ? ": ended by a signal" : ": timed out"));
    }
    return result;
}

} // namespace

void readExactFrom(asio::io_context& service, tcp::socket& socket, void* bytes, std::size_t count,
                   const char* operation, std::chrono::steady_clock::time_point deadline) {
    if (count == 0) {
        return;
    }
    // Each receive takes whatever has arrived, up to the rest of the count, rather than Asio's
    // default of 64 KiB at a time.
    const auto rest = [count](const boost::system::error_code& error, std::size_t done) {
        return error ? std::size_t(0) : count - done;
    };
    const boost::system::error_code result =
        runBounded(service, socket, operation ? operation : "read", deadline, [&](auto handler) {
            asio::async_read(socket, asio::buffer(bytes, count), rest, handler);
        });
    if (result) {
        if (operation == nullptr) {
            throw TransportFailure(boost::system::system_error(result).what());
        }
        throw TransportFailure(boost::system::system_error(result, operation).what());
    }
}

void writeAllTo(asio::io_context& service, tcp::socket& socket, const void* bytes,
                std::size_t count, std::chrono::steady_clock::time_point deadline) {
    if (count == 0) {
        return;
    }
    const boost::system::error_code result =
        runBounded(service, socket, "write", deadline, [&](auto handler) {
            asio::async_write(socket, asio::buffer(bytes, count), handler);
        });
    if (result) {
        throw TransportFailure(boost::system::system_error(result, "write").what());
    }
}

} // namespace Zavik::OpenCL::Tools
