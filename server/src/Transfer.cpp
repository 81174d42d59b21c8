// Transfer.cpp - one connection's bounded writes.
#include "Transfer.h"

#include "server/StopSignals.h"

#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <string>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

void writeAllTo(asio::io_context& service, tcp::socket& socket, const void* bytes,
                std::size_t count, std::chrono::milliseconds stallLimit,
                const std::atomic<bool>* abort) {
    if (count == 0) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    boost::system::error_code result = asio::error::would_block;
    auto moved = Clock::now();
    std::size_t written = 0;
    // Told after each part written: a reader that keeps reading, however slowly, keeps the write
    // going.
    const auto progress = [&moved, &written, count](const boost::system::error_code& error,
                                                    std::size_t done) -> std::size_t {
        if (done != written) {
            written = done;
            moved = Clock::now();
        }
        return error ? 0 : count - done;
    };
    // After an abort a reply still goes out to a reader that takes it (the run's "aborted"), but
    // one that does not read holds the end no longer than this.
    static constexpr auto kAbortedStall = std::chrono::seconds(1);
    const auto stopped = [abort, &moved] {
        return StopSignal() != 0 ||
               (abort != nullptr && abort->load() && Clock::now() - moved >= kAbortedStall);
    };
    service.restart();
    asio::async_write(
        socket, asio::buffer(bytes, count), progress,
        [&result](const boost::system::error_code& error, std::size_t) { result = error; });
    // In slices, so that a stop ends the wait too.
    for (auto now = Clock::now(); !service.stopped() && now < moved + stallLimit && !stopped();
         now = Clock::now()) {
        service.run_until(std::min(moved + stallLimit, now + kStopCheckInterval));
    }
    if (!service.stopped()) {
        boost::system::error_code ignored;
        socket.close(ignored);
        service.run();
        throw TransportFailure(std::string("write: ") + (StopSignal() != 0 ? "ended by a signal"
                                                         : stopped()       ? "ended by an abort"
                                                                           : "timed out"));
    }
    if (result == asio::error::broken_pipe || result == asio::error::connection_reset ||
        result == asio::error::eof) {
        throw PeerGone(boost::system::system_error(result, "write").what());
    }
    if (result) {
        throw TransportFailure(boost::system::system_error(result, "write").what());
    }
}

} // namespace Zavik::OpenCL::Tools
