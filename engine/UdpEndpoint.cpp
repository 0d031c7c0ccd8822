/*
 * Converts IPv4 addresses between dotted text and a host-order 32-bit number with the first octet
 * in the top byte, builds socket addresses from that number, resolves an interface given by name
 * or address, and sets a socket's multicast send options. Failures come back as false with the
 * reason in an error string.
 */
#include "engine/UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zem::engine {

std::string formatIpv4(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                  static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
    return text;
}

bool parseIpv4(const std::string& text, std::uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    // inet_pton leaves network byte order; ntohl makes the first octet the top eight bits.
    address = ntohl(parsed.s_addr);
    return true;
}

bool isMulticastIpv4(std::uint32_t address)
{
    return (address >> 28) == 0xE;
}

bool isLoopbackIpv4(std::uint32_t address)
{
    return (address >> 24) == 127;
}

sockaddr_in makeSocketAddress(std::uint32_t address, int port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
    socketAddress.sin_addr.s_addr = htonl(address);
    return socketAddress;
}

bool resolveInterface(const std::string& nameOrAddress, NetworkInterface& result, std::string& error)
{
    result = {};
    if (nameOrAddress.empty())
        return true;
    // A dotted quad fills only the address and leaves index 0; any other text is tried as an
    // interface name.
    if (parseIpv4(nameOrAddress, result.address))
        return true;
    const unsigned index = if_nametoindex(nameOrAddress.c_str());
    if (index == 0) {
        error = "there is no network interface " + nameOrAddress;
        return false;
    }
    result.index = static_cast<int>(index);
    return true;
}

bool applyMulticastSendOptions(int fd, int ttl, const NetworkInterface& interface, std::string& error)
{
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const unsigned char loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        error = "the multicast TTL cannot be set: " + errnoText(errno);
        return false;
    }
    // With neither given, the system keeps choosing the outgoing interface.
    if (interface.index == 0 && interface.address == 0)
        return true;
    // ip_mreqn carries index and address together, so either form selects the interface through
    // one option.
    ip_mreqn request{};
    request.imr_ifindex = interface.index;
    request.imr_address.s_addr = htonl(interface.address);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
        error = "the multicast interface cannot be set: " + errnoText(errno);
        return false;
    }
    return true;
}

std::string errnoText(int error)
{
    const char* text = std::strerror(error);
    return text ? text : "(error " + std::to_string(error) + ")";
}

}  // namespace zem::engine
