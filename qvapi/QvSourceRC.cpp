/*
 * Builds the DVB-T/H source on TerrestrialSource with a DvbtCore and adds one command of its own,
 * kReadCoreWords.
 */
#include "qvapi/QvSourceRC.h"

#include "qvapi/DvbtCore.h"
#include "qvapi/DvbtModulationCodec.h"
#include "qvapi/FrontEndState.h"

#include <cstring>

CQvSourceRC::CQvSourceRC(CModulatorInterface& core, int variant)
    : TerrestrialSource(core, variant, {"QVRC", 1, qvapi::source::kClassOfdm, false},
                        std::make_unique<qvapi::DvbtModulationCodec>(),
                        [](qvapi::CoreWords& words) { return std::make_unique<qvapi::DvbtCore>(words); }, false)
{
}

// Any other command goes to the base. The record receives two 32-bit words, kCoreWord1 then
// kCoreWord2 (8 bytes). If either read fails, the command is refused and the record is left
// untouched.
std::int32_t CQvSourceRC::extra(std::uint32_t command, void* record)
{
    if (command != qvapi::source::kReadCoreWords)
        return TerrestrialSource::extra(command, record);
    if (record == nullptr)
        return qvapi::source::kRefused;
    std::uint32_t words[2] = {};
    if (!m_words.Read(qvapi::fe::kCoreWord1, words[0]) || !m_words.Read(qvapi::fe::kCoreWord2, words[1]))
        return qvapi::source::kRefused;
    std::memcpy(record, words, sizeof(words));
    return qvapi::source::kDone;
}
