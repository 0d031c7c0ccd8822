#pragma once

// IPv4 addresses as the station's edits show them: dotted text, four octets 0..255, first octet
// most significant in the 32-bit form the settings and the engines keep.

#include <QString>

#include <cstdint>
#include <optional>

class QLineEdit;

namespace zem::core {

QString dottedText(std::uint32_t address);
// Nothing for text that is not four octets 0..255 (blanks around it are ignored).
std::optional<std::uint32_t> parseDotted(const QString& text);
// Lets the edit take only what can still become a dotted address: an input mask alone would take
// 999.
void acceptDottedText(QLineEdit& edit);

}  // namespace zem::core
