// LoopbackAddress.h - the address 127.0.0.1:port that the probes and the signals to a server
// use: a server listens there only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace Zavik::OpenCL::Tools {

inline sockaddr_in LoopbackAddress(unsigned int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace Zavik::OpenCL::Tools
