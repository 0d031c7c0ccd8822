#pragma once

// Where the station's DVB-over-IP input listens, and the receiver that listens there. Shared by the
// examination of the input before a play and by the play from the network.

#include <cstdint>
#include <memory>
#include <string>

namespace zem::engine {

class CDvbIpRecvThread;

struct NetworkInput {
    // 0 listens on every local address (only the first source heard is taken); a loopback address
    // is bound as given; a multicast group is joined on interfaceName. First octet most significant.
    std::uint32_t address = 0;
    int port = 1234;
    bool rtp = true;
    std::string interfaceName;  // name or IPv4 address; empty: the system's choice

    static bool isMulticast(std::uint32_t address) { return (address >> 28) == 0xE; }
};

// "UDP" or "RTP" and where: the words the station shows for the input.
std::string describeNetworkInput(const NetworkInput& input);

// A receiver listening where input says, its threads started. Null when it cannot listen, with the
// reason in error, naming the protocol and the address.
std::unique_ptr<CDvbIpRecvThread> startNetworkReceiver(const NetworkInput& input, std::string& error);

}  // namespace zem::engine
