// Wire format between qvusbd and its clients: every control code, read and write travels as one
// request frame on the device's Unix stream socket and is answered by one reply frame carrying
// the NT status. Headers are little-endian and packed by hand, so the layout does not depend on
// the compiler. Both ends parse with the incremental parsers below and never trust a length.
#pragma once

#include <qvusb/QvUsbProtocol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qvusb {

inline constexpr std::uint32_t kFrameRequestMagic = 0x52565551u; // "QUVR" on the wire
inline constexpr std::uint32_t kFrameReplyMagic = 0x50565551u;   // "QUVP" on the wire
inline constexpr std::uint16_t kFrameProtocolVersion = 1;

// Play data and record data move in blocks of up to this size; everything else is small.
inline constexpr std::uint32_t kFrameMaxStreamLength = 16u << 20;
inline constexpr std::uint32_t kFrameMaxLength = 64u << 10;

inline constexpr std::size_t kRequestHeaderSize = 20;
inline constexpr std::size_t kReplyHeaderSize = 12;

// Default directory of the device sockets; QVUSB_RUNTIME_DIR overrides it for daemon and clients.
inline constexpr const char* kQvDefaultRuntimeDir = "/run/qvusb";
inline constexpr const char* kQvRuntimeDirVariable = "QVUSB_RUNTIME_DIR";
// Directory of FPGA configuration and flash image files; the daemon loads files from here only.
inline constexpr const char* kQvDataDirVariable = "QVUSB_DATA_DIR";
// How a request for a file is refused: outside the data directory, or not there.
inline constexpr NtStatus STATUS_ACCESS_DENIED = 0xC0000022u;
inline constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
// Device interface class shared by driver, library and station.
inline constexpr const char* kQvDeviceInterfaceGuid = "{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";

inline std::string qvRuntimeDirectory()
{
    const char* value = std::getenv(kQvRuntimeDirVariable);
    return (value && *value) ? std::string(value) : std::string(kQvDefaultRuntimeDir);
}

// A device socket is bound and set listening under a short pending name beginning with this, then
// renamed to the device's name: a socket that appears under a device's name already accepts
// connections. Clients pass over the pending ones.
inline constexpr const char* kQvPendingSocketPrefix = ".pending-";
inline bool qvIsPendingSocketName(const std::string& name)
{
    return name.rfind(kQvPendingSocketPrefix, 0) == 0;
}

// The socket file carries the device path without its "\\?\" prefix.
inline std::string qvSocketNameForPath(const std::string& devicePath)
{
    return devicePath.size() > 4 ? devicePath.substr(4) : std::string();
}
inline std::string qvDevicePathForSocketName(const std::string& socketName)
{
    return "\\\\?\\" + socketName;
}

enum class FrameKind : std::uint16_t {
    Open = 1,
    Close = 2,
    Ioctl = 3,
    Read = 4,
    Write = 5,
};

constexpr bool isFrameKind(std::uint16_t kind)
{
    return kind >= static_cast<std::uint16_t>(FrameKind::Open) && kind <= static_cast<std::uint16_t>(FrameKind::Write);
}

struct RequestHeader {
    std::uint32_t magic = kFrameRequestMagic;
    std::uint16_t version = kFrameProtocolVersion;
    FrameKind kind = FrameKind::Ioctl;
    std::uint32_t code = 0;
    std::uint32_t inputLength = 0;
    std::uint32_t outputCapacity = 0;
};

struct ReplyHeader {
    std::uint32_t magic = kFrameReplyMagic;
    NtStatus status = STATUS_SUCCESS;
    std::uint32_t outputLength = 0;
};

constexpr bool isPlayDataCode(std::uint32_t code)
{
    return qvCtlDeviceType(code) == kQvDeviceType && qvCtlFunction(code) == qvCtlFunction(IOCTL_QV_WRITE_PLAY_DATA);
}
constexpr bool isRecordDataCode(std::uint32_t code)
{
    return qvCtlDeviceType(code) == kQvDeviceType && qvCtlFunction(code) == qvCtlFunction(IOCTL_QV_READ_RECORD_DATA);
}
// With the direct methods the second buffer is the data buffer. Where the driver reads it (method
// "in direct", and play data with either direct method) its content travels after the input bytes;
// otherwise only its capacity does, and it comes back in the reply.
constexpr bool frameCarriesSecondBuffer(FrameKind kind, std::uint32_t code)
{
    if (kind != FrameKind::Ioctl)
        return false;
    const std::uint32_t method = qvCtlMethod(code);
    return method == kMethodInDirect || (method == kMethodOutDirect && isPlayDataCode(code));
}
constexpr std::uint32_t frameMaxInput(FrameKind kind, std::uint32_t code)
{
    return kind == FrameKind::Ioctl && isPlayDataCode(code) ? kFrameMaxStreamLength : kFrameMaxLength;
}
constexpr std::uint32_t frameMaxOutput(FrameKind kind, std::uint32_t code)
{
    return kind == FrameKind::Ioctl && (isRecordDataCode(code) || isPlayDataCode(code)) ? kFrameMaxStreamLength
                                                                                        : kFrameMaxLength;
}

namespace frame_detail {
inline void putLe16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void putLe32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint16_t getLe16(const std::uint8_t* in)
{
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}
inline std::uint32_t getLe32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}
} // namespace frame_detail

// The header of a request with `length` input bytes, for a sender that sends the body from where
// it lies.
inline void encodeRequestHeader(const RequestHeader& header, std::size_t length, std::uint8_t* out)
{
    using namespace frame_detail;
    putLe32(&out[0], header.magic);
    putLe16(&out[4], header.version);
    putLe16(&out[6], static_cast<std::uint16_t>(header.kind));
    putLe32(&out[8], header.code);
    putLe32(&out[12], static_cast<std::uint32_t>(length));
    putLe32(&out[16], header.outputCapacity);
}

// `second` holds header.outputCapacity bytes when the code carries its second buffer (zeros
// are sent when it is null).
inline std::vector<std::uint8_t> encodeRequest(const RequestHeader& header, const std::uint8_t* input, std::size_t length,
                                               const std::uint8_t* second = nullptr)
{
    const std::size_t secondLength =
        frameCarriesSecondBuffer(header.kind, header.code) ? header.outputCapacity : 0;
    std::vector<std::uint8_t> bytes(kRequestHeaderSize + length + secondLength);
    encodeRequestHeader(header, length, bytes.data());
    if (length > 0)
        std::memcpy(bytes.data() + kRequestHeaderSize, input, length);
    if (secondLength > 0 && second)
        std::memcpy(bytes.data() + kRequestHeaderSize + length, second, secondLength);
    return bytes;
}

inline void appendReply(std::vector<std::uint8_t>& out, NtStatus status, const std::uint8_t* output, std::size_t length)
{
    using namespace frame_detail;
    const std::size_t start = out.size();
    out.resize(start + kReplyHeaderSize + length);
    putLe32(&out[start], kFrameReplyMagic);
    putLe32(&out[start + 4], status);
    putLe32(&out[start + 8], static_cast<std::uint32_t>(length));
    if (length > 0)
        std::memcpy(out.data() + start + kReplyHeaderSize, output, length);
}

enum class FrameError {
    None,
    BadMagic,
    BadVersion,
    BadKind,
    InputTooLong,
    OutputTooLong,
};

// Assembles frames from bytes that arrive in arbitrary pieces. A header that breaks a rule puts
// the parser into a failed state before any body memory is reserved, so a hostile length costs
// nothing; the connection is then answered once and dropped.
//
// A body is gathered in one buffer reserved to the length its header declares, so it is never
// moved while it grows. Reserving only takes address space: the bytes are prepared (and so
// committed) as they arrive. A reader may receive straight into the body (bodySpace, bodyFilled)
// instead of handing bytes to feed(), and may give a spent body back (recycle) so the next frame
// of the connection reuses its memory.
template <typename Header, std::size_t HeaderSize>
class FrameParser {
public:
    struct Frame {
        Header header;
        std::vector<std::uint8_t> body;
    };

    // Consumes bytes up to the end of one frame and returns how many were taken; call again with
    // the rest after taking the frame.
    std::size_t feed(const std::uint8_t* data, std::size_t length)
    {
        std::size_t used = 0;
        while (used < length && !m_ready && m_error == FrameError::None) {
            if (m_headerFill < HeaderSize) {
                const std::size_t take = std::min(HeaderSize - m_headerFill, length - used);
                std::memcpy(m_headerBytes + m_headerFill, data + used, take);
                m_headerFill += take;
                used += take;
                if (m_headerFill == HeaderSize)
                    beginBody();
                continue;
            }
            std::uint8_t* space = prepareBody(length - used);
            const std::size_t take = std::min(length - used, m_frame.body.size() - m_bodyFill);
            std::memcpy(space, data + used, take);
            used += take;
            bodyFilled(take);
        }
        return used;
    }

    // Where up to `most` further body bytes can be written, for a reader that receives straight
    // into the frame; empty unless a header has been accepted and its body is incomplete. Report
    // what was written with bodyFilled().
    std::pair<std::uint8_t*, std::size_t> bodySpace(std::size_t most)
    {
        if (m_headerFill < HeaderSize || m_ready || m_error != FrameError::None || most == 0)
            return {nullptr, 0};
        std::uint8_t* space = prepareBody(most);
        return {space, std::min(most, m_frame.body.size() - m_bodyFill)};
    }

    // `count` bytes were written at the start of the last bodySpace().
    void bodyFilled(std::size_t count)
    {
        if (m_headerFill < HeaderSize || m_ready || m_error != FrameError::None)
            return;
        m_bodyFill = std::min(m_bodyFill + count, m_frame.body.size());
        m_ready = m_bodyFill == m_bodyLength;
    }

    bool hasFrame() const { return m_ready; }
    FrameError error() const { return m_error; }
    // Bytes of an incomplete frame are held: a peer that closes now left a truncated frame.
    bool midFrame() const { return m_headerFill > 0 && !m_ready; }

    Frame takeFrame()
    {
        Frame frame = std::move(m_frame);
        m_frame = Frame{};
        m_headerFill = 0;
        m_bodyLength = 0;
        m_bodyFill = 0;
        m_ready = false;
        return frame;
    }

    // Hands back the body of a frame that has been dealt with; the next frames are assembled in
    // its memory. Ignored while a body is being gathered.
    void recycle(std::vector<std::uint8_t>&& body)
    {
        if (m_headerFill >= HeaderSize || body.capacity() <= m_frame.body.capacity())
            return;
        m_frame.body = std::move(body);
    }

private:
    // Bytes beyond the declared length are never prepared: the prepared end is the body's size.
    void beginBody()
    {
        m_error = decode(m_headerBytes, m_frame.header, m_bodyLength);
        if (m_error != FrameError::None)
            return;
        std::vector<std::uint8_t>& body = m_frame.body;
        m_bodyFill = 0;
        // Two bodies are kept, so that small requests between large ones (status queries between
        // play blocks) neither cut the large one down nor have to prepare it again afterwards.
        const bool large = m_bodyLength > kSmallBody;
        if (large ? m_spare.capacity() > body.capacity() : m_spare.capacity() < body.capacity())
            body.swap(m_spare);
        if (body.capacity() < m_bodyLength) {
            // Nothing is kept, so the new reservation copies nothing either.
            body.clear();
            body.reserve(m_bodyLength);
        } else if (body.size() > m_bodyLength) {
            body.resize(m_bodyLength);
        }
        // A recycled body of the same length is ready to be overwritten as it stands.
        m_ready = m_bodyLength == 0;
    }

    // Makes at least min(wanted, what the body still lacks) bytes writable behind the filled
    // part, without moving the body, and returns where they start.
    std::uint8_t* prepareBody(std::size_t wanted)
    {
        std::vector<std::uint8_t>& body = m_frame.body;
        const std::size_t target = m_bodyFill + std::min(wanted, m_bodyLength - m_bodyFill);
        if (body.size() < target)
            body.resize(target);
        return body.data() + m_bodyFill;
    }

    static FrameError decode(const std::uint8_t* in, RequestHeader& header, std::size_t& bodyLength)
    {
        using namespace frame_detail;
        header.magic = getLe32(in);
        if (header.magic != kFrameRequestMagic)
            return FrameError::BadMagic;
        header.version = getLe16(in + 4);
        if (header.version != kFrameProtocolVersion)
            return FrameError::BadVersion;
        const std::uint16_t kind = getLe16(in + 6);
        if (!isFrameKind(kind))
            return FrameError::BadKind;
        header.kind = static_cast<FrameKind>(kind);
        header.code = getLe32(in + 8);
        header.inputLength = getLe32(in + 12);
        header.outputCapacity = getLe32(in + 16);
        if (header.inputLength > frameMaxInput(header.kind, header.code))
            return FrameError::InputTooLong;
        if (header.outputCapacity > frameMaxOutput(header.kind, header.code))
            return FrameError::OutputTooLong;
        bodyLength = header.inputLength;
        if (frameCarriesSecondBuffer(header.kind, header.code))
            bodyLength += header.outputCapacity;
        return FrameError::None;
    }

    static FrameError decode(const std::uint8_t* in, ReplyHeader& header, std::size_t& bodyLength)
    {
        using namespace frame_detail;
        header.magic = getLe32(in);
        if (header.magic != kFrameReplyMagic)
            return FrameError::BadMagic;
        header.status = getLe32(in + 4);
        header.outputLength = getLe32(in + 8);
        if (header.outputLength > kFrameMaxStreamLength)
            return FrameError::OutputTooLong;
        bodyLength = header.outputLength;
        return FrameError::None;
    }

    std::uint8_t m_headerBytes[HeaderSize] = {};
    std::size_t m_headerFill = 0;
    std::size_t m_bodyLength = 0;
    std::size_t m_bodyFill = 0; // body bytes received; body.size() is how far it is prepared
    bool m_ready = false;
    FrameError m_error = FrameError::None;
    Frame m_frame;
    std::vector<std::uint8_t> m_spare;
    // Control codes carry a few bytes at most; stream blocks carry many kilobytes.
    static constexpr std::size_t kSmallBody = 4096;
};

using RequestParser = FrameParser<RequestHeader, kRequestHeaderSize>;
using ReplyParser = FrameParser<ReplyHeader, kReplyHeaderSize>;

} // namespace qvusb
