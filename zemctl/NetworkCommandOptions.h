#pragma once

// Command lines of the DVB-over-IP commands: `zemctl send` and `zemctl receive`, and their
// addresses in the form the field's tools use: udp://HOST:PORT and rtp://HOST:PORT.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemctl {

struct NetworkAddress {
    std::string text;           // as given, for messages
    std::uint32_t address = 0;  // first octet most significant; 0: every local address
    int port = 0;
    bool rtp = false;           // rtp:// was given
};

// udp://HOST:PORT or rtp://HOST:PORT; HOST a dotted quad or a name, or for a receiver empty or
// "@" (udp://@:1234, udp://@239.1.1.1:1234: listen, as players write it). None with error set.
std::optional<NetworkAddress> parseNetworkAddress(const std::string& text, bool listening, std::string& error);

struct SendOptions {
    std::string file;
    NetworkAddress destination;
    bool rtp = false;
    std::optional<std::uint32_t> bitrate;  // none: the file's, as examination finds it
    bool loop = false;
    int ttl = 0;  // 0: the sender's default
    std::string interfaceName;
    bool json = false;
};

struct ReceiveOptions {
    NetworkAddress source;
    std::string output;
    bool rtp = false;
    std::optional<std::uint32_t> seconds;  // none: until Ctrl+C
    std::string interfaceName;
    bool json = false;
};

// args start with the command's name. None with `error` set when the arguments are wrong.
std::optional<SendOptions> parseSendArguments(const std::vector<std::string>& args, std::string& error);
std::optional<ReceiveOptions> parseReceiveArguments(const std::vector<std::string>& args, std::string& error);

// The usage lines and the explanation of both commands, for zemctl --help.
std::string networkCommandsSynopsis();
std::string networkCommandsHelp();

}  // namespace zemctl
