#pragma once

// A translation between the codes of a page record and the codes a modulator core takes. A
// record code outside the table reaches the core unchanged; a core code without a record code
// leaves the record's field as it was.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace qvapi {

class CodeTranslation {
public:
    CodeTranslation(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> pairs) : m_pairs(pairs) {}

    std::uint8_t toCore(std::uint32_t recordCode) const
    {
        for (const auto& [record, core] : m_pairs)
            if (record == recordCode)
                return core;
        return static_cast<std::uint8_t>(recordCode);
    }

    std::optional<std::uint32_t> toRecord(std::uint8_t coreCode) const
    {
        for (const auto& [record, core] : m_pairs)
            if (core == coreCode)
                return record;
        return std::nullopt;
    }

    // `field` takes the record code of `coreCode`, or keeps its value when there is none.
    void toRecord(std::uint8_t coreCode, std::uint32_t& field) const
    {
        if (const auto record = toRecord(coreCode))
            field = *record;
    }

private:
    std::vector<std::pair<std::uint32_t, std::uint8_t>> m_pairs;
};

// Code rates 1/2, 2/3, 3/4, 5/6, 7/8 of DVB-T/H and ISDB-T.
inline const CodeTranslation& ofdmCodeRates()
{
    static const CodeTranslation table{{1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}};
    return table;
}

} // namespace qvapi
