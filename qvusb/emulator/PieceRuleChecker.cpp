/*
 * Checks each endpoint-0 piece against the splitting rules and records every break it finds.
 * observe remembers the type, request and length of the piece it saw last. A continuation is valid
 * only if it directly follows a full piece of the same request. The mutex guards both that state
 * and the violation list, and addLocked expects the caller to hold it.
 */
#include "PieceRuleChecker.h"

#include "FirmwareLoader.h"

#include <qvusb/QvUsbProtocol.h>

namespace qvusb::emu {

bool PieceRuleChecker::isAddressed(std::uint8_t request)
{
    return request == kVendorSetFpgaAddress || request == kVendorSetEepromAddress || request == FirmwareLoader::kRequest;
}

bool PieceRuleChecker::isContinuation(std::uint8_t request, std::uint16_t value) const
{
    return !isAddressed(request) && value == 1;
}

void PieceRuleChecker::observe(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                               std::uint16_t length)
{
    std::lock_guard lock(m_mutex);
    if (length > m_maxPiece)
        addLocked(request, value, length, "piece longer than the endpoint-0 packet");
    if (!isAddressed(request) && value > 1)
        addLocked(request, value, length, "wValue is neither a first piece (0) nor a continuation (1)");
    // With a 64-byte limit, pieces of 64 (wValue 0) then 10 (wValue 1) are valid, but a further
    // wValue 1 piece after the 10 is flagged as following a piece that was not full.
    if (isContinuation(request, value)) {
        const bool follows = m_havePrevious && m_prevType == requestType && m_prevRequest == request;
        if (!follows)
            addLocked(request, value, length, "continuation without a preceding piece of the same request");
        else if (m_prevLength != m_maxPiece)
            addLocked(request, value, length, "continuation after a piece that was not full");
    }
    // Every piece becomes the previous one, even one that broke a rule and an addressed request.
    // So a continuation after an addressed request is flagged, because the request differs.
    m_havePrevious = true;
    m_prevType = requestType;
    m_prevRequest = request;
    m_prevLength = length;
}

void PieceRuleChecker::addViolation(std::uint8_t request, std::uint16_t value, std::uint16_t length,
                                    std::string reason)
{
    std::lock_guard lock(m_mutex);
    addLocked(request, value, length, std::move(reason));
}

std::vector<PieceViolation> PieceRuleChecker::violations() const
{
    std::lock_guard lock(m_mutex);
    return m_violations;
}

void PieceRuleChecker::clear()
{
    std::lock_guard lock(m_mutex);
    m_violations.clear();
    // Forgetting the previous piece makes the next continuation a violation even when the traffic
    // before the clear would have allowed it.
    m_havePrevious = false;
}

void PieceRuleChecker::addLocked(std::uint8_t request, std::uint16_t value, std::uint16_t length, std::string reason)
{
    m_violations.push_back({request, value, length, std::move(reason)});
}

} // namespace qvusb::emu
