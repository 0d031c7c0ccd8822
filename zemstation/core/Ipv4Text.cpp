/*
 * Converts between 32-bit addresses and dotted text. One anchored pattern serves both the parser
 * and the line-edit validator, so an edit accepts exactly what parseDotted can read.
 */
#include "zemstation/core/Ipv4Text.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace zem::core {

namespace {

// The alternatives reject leading zeros, so "01" fails, and values above 255, so "256" fails.
const QString kOctet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");

QRegularExpression dottedQuad()
{
    return QRegularExpression(QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(kOctet));
}

}  // namespace

QString dottedText(std::uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

std::optional<std::uint32_t> parseDotted(const QString& text)
{
    const QRegularExpressionMatch match = dottedQuad().match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    std::uint32_t address = 0;
    for (int octet = 1; octet <= 4; ++octet)
        address = (address << 8) | match.captured(octet).toUInt();
    return address;
}

void acceptDottedText(QLineEdit& edit)
{
    edit.setValidator(new QRegularExpressionValidator(dottedQuad(), &edit));
}

}  // namespace zem::core
