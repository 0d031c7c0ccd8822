/*
 * Produces indented JSON into one string by keeping a stack of open levels: beforeValue decides
 * whether a comma and newline come first, key sets a flag so the next value follows ": " on the
 * same line, and close pops the level and ends the document with a newline once the outermost
 * container closes. quote escapes strings byte by byte and keeps only well-formed UTF-8 sequences
 * as they are. Callers pair each begin with its end and give a key before each member of an
 * object.
 */
#include "zemctl/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zemctl {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 could only encode code points below 0x80, so they fall through to 0 with
    // bytes 0xF5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range narrows per lead: after 0xE0 at least 0xA0, after 0xED at most
        // 0x9F (keeping out D800 to DFFF), after 0xF0 at least 0x90, after 0xF4 at most 0x8F.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected, so its lead byte gets escaped instead
    // of being read past the view.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

void appendEscapedByte(std::string& out, unsigned char byte)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
    out += escape;
}

}  // namespace

std::string JsonWriter::quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            appendEscapedByte(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            appendEscapedByte(out, c);
            ++i;
        }
    }
    out += '"';
    return out;
}

void JsonWriter::newline()
{
    m_out += '\n';
    m_out.append(m_levels.size() * 2, ' ');
}

void JsonWriter::beforeValue()
{
    // The value right after a key belongs on the key's line, so it gets no comma and no newline.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    // Example: in an object holding a and b, the first member finds empty true and gets only a
    // newline and indent; the second gets a comma first.
    if (!level.empty)
        m_out += ',';
    level.empty = false;
    newline();
}

void JsonWriter::open(char bracket, bool isObject)
{
    beforeValue();
    m_out += bracket;
    m_levels.push_back(Level{isObject, true});
}

void JsonWriter::close(char bracket)
{
    if (m_levels.empty())
        return;
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    // An empty container closes right after its opening bracket as {} or []; otherwise the bracket
    // goes on a new line one level less indented, since the level was popped first.
    if (!empty)
        newline();
    m_out += bracket;
    if (m_levels.empty())
        m_out += '\n';
}

JsonWriter& JsonWriter::beginObject()
{
    open('{', true);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    open('[', false);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    beforeValue();
    m_out += quote(name);
    m_out += ": ";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    beforeValue();
    m_out += quote(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    beforeValue();
    m_out += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number)
{
    beforeValue();
    m_out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number)
{
    beforeValue();
    m_out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    // null runs beforeValue itself, so a non-finite number still gets its comma and newline.
    if (!std::isfinite(number))
        return null();
    beforeValue();
    char text[64];
    // Below 1e15 the fixed format gives plain digits, such as 38000000 for a bitrate; larger
    // magnitudes use general and may carry an exponent.
    const auto format = std::fabs(number) < 1e15 ? std::chars_format::fixed : std::chars_format::general;
    const auto result = std::to_chars(text, text + sizeof text, number, format);
    m_out.append(text, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    m_out += "null";
    return *this;
}

}  // namespace zemctl
