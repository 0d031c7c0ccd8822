#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemctl {

// Writes one JSON document, indented by two blanks per level. Strings are byte strings from the
// stream (service names, provider names): valid UTF-8 passes through, and control bytes and bytes
// that are not part of a valid UTF-8 sequence are written as \u00XX, so the document stays valid
// JSON whatever the stream carried.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The member name of the next value inside an object.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(long long number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(unsigned long long number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    // A number in its shortest form that reads back exactly, without exponent for the sizes of
    // bitrates and counts; null when it is not finite (JSON has no NaN).
    JsonWriter& value(double number);
    JsonWriter& null();

    // The document so far, with a final newline once the outermost value is closed.
    const std::string& str() const { return m_out; }

    static std::string quote(std::string_view text);

private:
    struct Level {
        bool isObject = false;
        bool empty = true;
    };

    void beforeValue();
    void open(char bracket, bool isObject);
    void close(char bracket);
    void newline();

    std::string m_out;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

}  // namespace zemctl
