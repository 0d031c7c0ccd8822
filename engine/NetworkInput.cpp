/*
 * Turns a NetworkInput into the words the station shows and into a started receiver. Both pass the
 * interface name on only for a multicast address, so a wildcard or unicast input never carries
 * one.
 */
#include "engine/NetworkInput.h"

#include "engine/DvbIpRecvThread.h"

namespace zem::engine {

namespace {

std::string dotted(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

std::string describeNetworkInput(const NetworkInput& input)
{
    std::string text = std::string(input.rtp ? "RTP" : "UDP") + " on ";
    text += input.address == 0 ? std::string("every address") : dotted(input.address);
    text += ", port " + std::to_string(input.port);
    if (NetworkInput::isMulticast(input.address) && !input.interfaceName.empty())
        text += ", interface " + input.interfaceName;
    return text;
}

std::unique_ptr<CDvbIpRecvThread> startNetworkReceiver(const NetworkInput& input, std::string& error)
{
    auto receiver = std::make_unique<CDvbIpRecvThread>();
    receiver->setSource(input.address, input.port, input.rtp ? 1 : 0);
    receiver->setInterface(NetworkInput::isMulticast(input.address) ? input.interfaceName : std::string());
    // A start() result of 0 is a failure: the receiver is stopped before it is dropped, and error
    // names protocol and address.
    if (receiver->start() == 0) {
        error = describeNetworkInput(input) + ": " + receiver->error();
        receiver->stop();
        return nullptr;
    }
    error.clear();
    return receiver;
}

}  // namespace zem::engine
