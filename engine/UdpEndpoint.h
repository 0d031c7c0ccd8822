#pragma once

// IPv4 addresses as the network settings hold them (one 32-bit number, first octet most
// significant) and the socket options the DVB-over-IP sender and receiver share.

#include <cstdint>
#include <string>

struct sockaddr_in;

namespace zem::engine {

// "%d.%d.%d.%d", most significant octet first.
std::string formatIpv4(std::uint32_t address);
// A dotted quad into the 32-bit form; false for anything else.
bool parseIpv4(const std::string& text, std::uint32_t& address);
bool isMulticastIpv4(std::uint32_t address);
bool isLoopbackIpv4(std::uint32_t address);
sockaddr_in makeSocketAddress(std::uint32_t address, int port);

// A network interface by name ("eth0") or by one of its IPv4 addresses; an empty text is the
// system's choice. Filled by resolveInterface.
struct NetworkInterface {
    int index = 0;              // 0: the system's choice
    std::uint32_t address = 0;  // 0: not given as an address
};

// false, with the reason in error, when no interface has that name.
bool resolveInterface(const std::string& nameOrAddress, NetworkInterface& result, std::string& error);

// Multicast output of a UDP socket: the hop limit and the interface the datagrams leave by; the
// local copy (loopback) stays on so that a receiver on the same machine hears them.
bool applyMulticastSendOptions(int fd, int ttl, const NetworkInterface& interface, std::string& error);

// The text of errno value error, "(error N)" for unknown ones.
std::string errnoText(int error);

}  // namespace zem::engine
