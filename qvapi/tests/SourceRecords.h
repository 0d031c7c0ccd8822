/*
 * Test data for the five modulator standards: each standard's board type, entry and name, and for
 * each standard a modulation record filled away from the factory settings and one with the factory
 * settings. Records are returned as raw bytes so tests can compare them with what was stored.
 * standardCaseName and PrintTo let GoogleTest name and print parameterised cases by standard.
 */
#pragma once

// Settings records of the five modulator standards as the station's pages fill them, for the
// source tests: one set of values away from the factory settings and the factory settings
// themselves, as the pages would see them.

#include "ModulatorBoard.h"
#include "qvapi/DvbSourceRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace qvapi::test {

enum class Standard { Atsc, Cable, Terrestrial, Isdbt, Satellite };

struct StandardBoard {
    Standard standard;
    std::uint16_t type;
    std::size_t entry;
    const char* name;
};

// Declared ahead because standardCaseName and PrintTo use it before its definition.
inline const char* standardName(Standard standard);

// GoogleTest appends this to the parameterised test's name, so it must be letters and digits only,
// as each returned name is.
inline std::string standardCaseName(const ::testing::TestParamInfo<StandardBoard>& info)
{
    return standardName(info.param.standard);
}

// Found by argument-dependent lookup in this namespace; prints for example "Cable on type 63".
inline void PrintTo(const StandardBoard& board, std::ostream* out)
{
    *out << standardName(board.standard) << " on type " << board.type;
}

inline const char* standardName(Standard standard)
{
    switch (standard) {
    case Standard::Atsc: return "Atsc";
    case Standard::Cable: return "Cable";
    case Standard::Terrestrial: return "Terrestrial";
    case Standard::Isdbt: return "Isdbt";
    case Standard::Satellite: return "Satellite";
    }
    // Reached only for a value outside the five enumerators.
    return "";
}

// Copies sizeof(T) bytes as they lie in memory, so comparisons are byte for byte, padding
// included.
template <typename T> std::vector<std::uint8_t> bytesOf(const T& record)
{
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// Each field differs from factoryModulation where both set it: for Cable, symbol rate 5360537
// against 5000000 and interleaver 9 against 12.
inline std::vector<std::uint8_t> changedModulation(Standard standard)
{
    switch (standard) {
    case Standard::Atsc: {
        ATSCMODULATION r{};
        r.spectralInversion = 1;
        r.byte4 = 1;
        return bytesOf(r);
    }
    case Standard::Cable: {
        CABLEMODULATION r{};
        r.annexB = 1;
        r.symbolRate = 5360537;
        r.modulation = 5;
        r.rollOff = 0;
        r.interleaver = 9;
        r.standard = 1;
        return bytesOf(r);
    }
    case Standard::Terrestrial: {
        DVBTMODULATION r{};
        r.bandWidth = 1;
        r.codeRate = 3;
        r.codeRateLowPriority = 7;
        r.modulation = 1;
        r.transmissionMode = 0;
        r.guardInterval = 2;
        r.spectralInversion = 1;
        r.byte32 = 1;
        r.cellId = 0x1234;
        r.inDepthInterleaving = 1;
        r.timeSlicing = 1;
        return bytesOf(r);
    }
    case Standard::Isdbt: {
        ISDBTMODULATION r{};
        r.modulation = 3;
        r.codeRate = 2;
        r.transmissionMode = 2;
        r.guardInterval = 1;
        r.spectralInversion = 1;
        r.bandWidth = 1;
        return bytesOf(r);
    }
    case Standard::Satellite: {
        SATMODULATION r{};
        r.modulation = 9;
        r.codeRate = 13;
        r.rollOff = 5;
        r.field16 = 3;
        r.symbolRate = 27500000;
        r.plScramblingCode = 262144;
        r.standard = 2;
        r.plScrambling = 1;
        r.issyIndicator = 1;
        r.nullPacketDeletion = 1;
        r.ccm = 1;
        r.pilots = 1;
        return bytesOf(r);
    }
    }
    // An empty vector for a value outside the five standards.
    return {};
}

inline std::vector<std::uint8_t> factoryModulation(Standard standard)
{
    switch (standard) {
    case Standard::Atsc:
        // The ATSC factory record is all zeros.
        return bytesOf(ATSCMODULATION{});
    case Standard::Cable: {
        CABLEMODULATION r{};
        r.symbolRate = 5000000;
        r.modulation = 1;
        r.rollOff = 2;
        r.interleaver = 12;
        return bytesOf(r);
    }
    case Standard::Terrestrial: {
        DVBTMODULATION r{};
        r.modulation = 3;
        r.transmissionMode = 2;
        r.codeRate = 7;
        r.codeRateLowPriority = 7;
        return bytesOf(r);
    }
    case Standard::Isdbt: {
        ISDBTMODULATION r{};
        r.modulation = 1;
        r.codeRate = 1;
        r.guardInterval = 3;
        return bytesOf(r);
    }
    case Standard::Satellite: {
        SATMODULATION r{};
        r.symbolRate = 22500000;
        r.plScramblingCode = 131072;
        r.codeRate = 1;
        r.rollOff = 6;
        r.field16 = 3;
        r.plScrambling = 1;
        r.ccm = 1;
        return bytesOf(r);
    }
    }
    return {};
}

// Where each standard's modulation block lies in the core's non-volatile area.
inline std::uint16_t modulationBlockAddress(Standard standard)
{
    // Terrestrial and Satellite share block address 45.
    switch (standard) {
    case Standard::Atsc: return 91;
    case Standard::Cable: return 71;
    case Standard::Isdbt: return 104;
    case Standard::Terrestrial:
    case Standard::Satellite: return 45;
    }
    return 0;
}

// Built once on first call and kept for the process. The Satellite entry uses 0.
inline const std::vector<StandardBoard>& standardBoards()
{
    static const std::vector<StandardBoard> boards = {
        {Standard::Atsc, 44, kAtscEntry, "QVRA"},
        {Standard::Cable, 63, kCableEntry, "QVRB"},
        {Standard::Terrestrial, 63, kTerrestrialEntry, "QVRC"},
        {Standard::Isdbt, 44, kIsdbtEntry, "QVRD"},
        {Standard::Satellite, 52, 0, "QVRE"},
    };
    return boards;
}

} // namespace qvapi::test
