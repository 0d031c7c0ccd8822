// Watches endpoint-0 traffic for requests that were split wrongly. The firmware glues a piece to
// the one before it only when that one was full and the piece carries the continuation wValue, so
// a bad splitter corrupts register and EEPROM contents without any USB error; the checker turns
// that into a visible list.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvusb::emu {

struct PieceViolation {
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t length = 0;
    std::string reason;
};

class PieceRuleChecker {
public:
    explicit PieceRuleChecker(std::uint16_t maxPieceLength = 64) : m_maxPiece(maxPieceLength) {}

    // True when the piece continues the request before it (wValue 1 on a data request).
    bool isContinuation(std::uint8_t request, std::uint16_t value) const;
    // Checks one control transfer in the order the device sees them.
    void observe(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t length);

    // Other wire-rule breaks the device notices (bulk sizes, for one) go into the same list.
    void addViolation(std::uint8_t request, std::uint16_t value, std::uint16_t length, std::string reason);
    std::vector<PieceViolation> violations() const;
    void clear();

    // Requests whose wValue is data (an address, also the loader's RAM address) rather than the
    // piece marker.
    static bool isAddressed(std::uint8_t request);

private:
    void addLocked(std::uint8_t request, std::uint16_t value, std::uint16_t length, std::string reason);

    const std::uint16_t m_maxPiece;
    mutable std::mutex m_mutex;
    bool m_havePrevious = false;
    std::uint8_t m_prevType = 0;
    std::uint8_t m_prevRequest = 0;
    std::uint16_t m_prevLength = 0;
    std::vector<PieceViolation> m_violations;
};

} // namespace qvusb::emu
