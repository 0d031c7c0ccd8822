/*
 * Turns the argument lists of `zemctl send` and `zemctl receive` into SendOptions and
 * ReceiveOptions. splitWords first separates positional words from known options and refuses
 * unknown or repeated ones. Each parser then checks the positional count, reads the address
 * through parseNetworkAddress, and reads each option's value through number, which accepts only
 * plain decimal digits within a range. Every failure leaves a one-line reason in error, prefixed
 * with the command's name, and returns none. The synopsis and help texts at the end are for zemctl
 * --help.
 */
#include "zemctl/NetworkCommandOptions.h"

#include "zemctl/CommandLine.h"

#include "engine/UdpEndpoint.h"

#include <algorithm>
#include <charconv>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zemctl {

namespace {

// Parses the whole text as a decimal T within [low, high]. A sign, trailing characters, an empty
// text, overflow of T or a value outside the range all give none: "65536" with 1..65535 gives
// none, and "8o" gives none because ptr stops before the end.
template <typename T>
std::optional<T> number(const std::string& text, T low, T high)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '+' || text.front() == '-' || ec != std::errc() || ptr != end || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// A dotted quad is taken directly. Otherwise the resolver is asked for IPv4 datagram addresses and
// the first result is kept. ntohl puts the address in host order, which matches the
// first-octet-most-significant rule of NetworkAddress.
bool resolveHost(const std::string& host, std::uint32_t& address)
{
    if (zem::engine::parseIpv4(host, address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

// Splits the words after the command into positional ones and options with their values; the
// options that take a value are named in withValue.
struct Words {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
};

// args.front() is the command name used in messages, so args must not be empty. A word shorter
// than two characters or not starting with '-' is positional, so a lone "-" is positional. A value
// option consumes the following word whatever it is, so "--ttl --json" takes "--json" as the TTL
// text. Each option, flag or valued, may appear only once.
std::optional<Words> splitWords(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                                const std::vector<std::string>& withValue, std::string& error)
{
    const std::string& command = args.front();
    Words words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            words.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const std::string& flag : flags)
            known = known || arg == flag;
        for (const std::string& option : withValue) {
            if (arg != option)
                continue;
            if (i + 1 >= args.size()) {
                error = command + ": " + arg + " needs a value";
                return std::nullopt;
            }
            known = true;
            for (const auto& [name, value] : words.options)
                if (name == arg) {
                    error = command + ": " + arg + " given twice";
                    return std::nullopt;
                }
            words.options.emplace_back(arg, args[++i]);
        }
        if (!known) {
            error = command + ": unknown option " + arg;
            return std::nullopt;
        }
        // A valued option was already stored in the loop above; only a flag is stored here, with
        // an empty value, so that has() finds it.
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            for (const auto& [name, value] : words.options)
                if (name == arg) {
                    error = command + ": " + arg + " given twice";
                    return std::nullopt;
                }
            words.options.emplace_back(arg, "");
        }
    }
    return words;
}

bool has(const Words& words, const char* name)
{
    for (const auto& [option, value] : words.options)
        if (option == name)
            return true;
    return false;
}

const std::string* valueOf(const Words& words, const char* name)
{
    for (const auto& [option, value] : words.options)
        if (option == name)
            return &value;
    return nullptr;
}

}  // namespace

std::optional<NetworkAddress> parseNetworkAddress(const std::string& text, bool listening, std::string& error)
{
    NetworkAddress result;
    result.text = text;
    std::string rest;
    if (text.rfind("udp://", 0) == 0) {
        rest = text.substr(6);
    } else if (text.rfind("rtp://", 0) == 0) {
        rest = text.substr(6);
        result.rtp = true;
    } else {
        error = "'" + text + "' is not an address of the form udp://HOST:PORT or rtp://HOST:PORT";
        return std::nullopt;
    }
    if (listening && !rest.empty() && rest.front() == '@')
        rest.erase(0, 1);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' has no port (udp://HOST:PORT)";
        return std::nullopt;
    }
    const std::string host = rest.substr(0, colon);
    const auto port = number<int>(rest.substr(colon + 1), 1, 65535);
    if (!port) {
        error = "'" + text + "' has no port from 1 to 65535";
        return std::nullopt;
    }
    result.port = *port;
    if (host.empty()) {
        if (!listening) {
            error = "'" + text + "' names no host to send to";
            return std::nullopt;
        }
        return result;
    }
    if (!resolveHost(host, result.address)) {
        error = "'" + host + "' in '" + text + "' is neither an IPv4 address nor a known host name";
        return std::nullopt;
    }
    if (!listening && result.address == 0) {
        error = "'" + text + "' names no host to send to";
        return std::nullopt;
    }
    return result;
}

std::optional<SendOptions> parseSendArguments(const std::vector<std::string>& args, std::string& error)
{
    const auto words = splitWords(args, {"--rtp", "--loop", "--json"}, {"--bitrate", "--ttl", "--interface"}, error);
    if (!words)
        return std::nullopt;
    if (words->positional.size() != 2) {
        error = "send: FILE and DEST are needed (zemctl send FILE udp://HOST:PORT)";
        return std::nullopt;
    }
    SendOptions options;
    options.file = words->positional[0];
    const auto destination = parseNetworkAddress(words->positional[1], false, error);
    if (!destination) {
        error = "send: " + error;
        return std::nullopt;
    }
    options.destination = *destination;
    options.rtp = destination->rtp || has(*words, "--rtp");
    options.loop = has(*words, "--loop");
    options.json = has(*words, "--json");
    if (const std::string* text = valueOf(*words, "--bitrate")) {
        // The range comes from CommandLine's bitrate limits, the same ones play checks against.
        options.bitrate = number<std::uint32_t>(*text, CommandLine::kMinBitrate, CommandLine::kMaxBitrate);
        if (!options.bitrate) {
            error = "send: --bitrate must be from 100000 to 214000000 bit/s, not '" + *text + "'";
            return std::nullopt;
        }
    }
    if (const std::string* text = valueOf(*words, "--ttl")) {
        const auto ttl = number<int>(*text, 1, 255);
        if (!ttl) {
            error = "send: --ttl must be from 1 to 255, not '" + *text + "'";
            return std::nullopt;
        }
        options.ttl = *ttl;
    }
    if (const std::string* text = valueOf(*words, "--interface"))
        options.interfaceName = *text;
    if ((options.ttl != 0 || !options.interfaceName.empty()) && !zem::engine::isMulticastIpv4(options.destination.address)) {
        error = "send: --ttl and --interface are for multicast destinations (224.0.0.0 to 239.255.255.255)";
        return std::nullopt;
    }
    return options;
}

// Mirrors parseSendArguments, with the address parsed as a listener, SOURCE first and OUT second.
// --seconds is bounded to one day (86400), and leaving it out leaves seconds empty. --interface is
// refused unless SOURCE is a multicast group.
std::optional<ReceiveOptions> parseReceiveArguments(const std::vector<std::string>& args, std::string& error)
{
    const auto words = splitWords(args, {"--rtp", "--json"}, {"--seconds", "--interface"}, error);
    if (!words)
        return std::nullopt;
    if (words->positional.size() != 2) {
        error = "receive: SOURCE and OUT are needed (zemctl receive udp://HOST:PORT OUT)";
        return std::nullopt;
    }
    ReceiveOptions options;
    const auto source = parseNetworkAddress(words->positional[0], true, error);
    if (!source) {
        error = "receive: " + error;
        return std::nullopt;
    }
    options.source = *source;
    options.output = words->positional[1];
    options.rtp = source->rtp || has(*words, "--rtp");
    options.json = has(*words, "--json");
    if (const std::string* text = valueOf(*words, "--seconds")) {
        options.seconds = number<std::uint32_t>(*text, 1, 86400);
        if (!options.seconds) {
            error = "receive: --seconds must be from 1 to 86400, not '" + *text + "'";
            return std::nullopt;
        }
    }
    if (const std::string* text = valueOf(*words, "--interface"))
        options.interfaceName = *text;
    if (!options.interfaceName.empty() && !zem::engine::isMulticastIpv4(options.source.address)) {
        error = "receive: --interface is for multicast groups (224.0.0.0 to 239.255.255.255)";
        return std::nullopt;
    }
    return options;
}

// Gives one usage line per command, each indented two spaces and ending in a newline, so the
// caller can append them to its own synopsis.
std::string networkCommandsSynopsis()
{
    return "  zemctl send FILE DEST [--rtp] [--bitrate BPS] [--loop] [--ttl N] [--interface IF] [--json]\n"
           "  zemctl receive SOURCE OUT [--rtp] [--seconds S] [--interface IF] [--json]\n";
}

// The option ranges written in this help repeat the limits the parsers above check.
std::string networkCommandsHelp()
{
    return "send   Sends FILE to DEST as DVB over IP through the station's sender, paced at the stream's\n"
           "       bitrate: datagrams of seven whole packets (1316 bytes for 188-byte packets, 1428 for\n"
           "       204), bare UDP or behind an RTP header (payload type 33). DEST is udp://HOST:PORT or\n"
           "       rtp://HOST:PORT (rtp:// implies --rtp). Without --loop the command ends when the\n"
           "       whole file has left. On a terminal one line shows time, bytes sent, the sender's\n"
           "       ring and its state.\n"
           "  --rtp              put an RTP header in front of every datagram\n"
           "  --bitrate BPS      100000 to 214000000; default: the file's bitrate as its clock\n"
           "                     references give it (as info and play find it)\n"
           "  --loop             send the file again and again until stopped\n"
           "  --ttl N            multicast hop limit, 1 to 255 (default 16)\n"
           "  --interface IF     multicast: the interface (name or IPv4 address) to send from\n"
           "  --json             the summary at the end as JSON\n"
           "\n"
           "receive Receives DVB over IP at SOURCE into OUT: the datagrams put back in order by their\n"
           "       RTP sequence numbers (with --rtp), their headers removed, for S seconds or until\n"
           "       Ctrl+C, then prints the datagrams lost, duplicated, late and reordered, the\n"
           "       resynchronisations (a sender that started again) and the measured bitrate. SOURCE\n"
           "       is udp://HOST:PORT or rtp://HOST:PORT: a loopback address listens there; a\n"
           "       multicast group is joined; any other address, or udp://@:PORT, listens on every\n"
           "       local address and takes only the first sender of a datagram of whole packets.\n"
           "  --rtp              the datagrams carry an RTP header\n"
           "  --seconds S        stop after S seconds (1 to 86400)\n"
           "  --interface IF     multicast: the interface (name or IPv4 address) to join on\n"
           "  --json             the summary as JSON\n";
}

}  // namespace zemctl
