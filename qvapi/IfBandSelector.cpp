/*
 * Programs the front end for one IF frequency. It reads the variant, looks up that variant's
 * band-table entry, and writes the band, filter and stage codes. On every variant but two it then
 * tunes the IF stage through tuneStage. Last it sets the band flag and records the NCO offset and
 * IF2 in the board's shared FrontEndState.
 */
#include "qvapi/IfBandSelector.h"

#include "qvapi/ModulatorInterface.h"

#include <algorithm>

namespace qvapi {

namespace {

// The stage register holds a 6-bit tuning value in bits 2..7, and every write ORs it with the
// entry's stageE.
constexpr unsigned kTuningShift = 2;
constexpr std::uint32_t kTuningMask = 0x3F;
constexpr std::uint32_t kTuningStart = kTuningMask << kTuningShift; // tuning value 63
constexpr std::uint32_t kTuningDone = 1u << 1;
constexpr unsigned kBandFlagBit = 2;
// The stage settles 100 ms after it was started and after it tuned; in between it is asked every
// 25 ms for at most 100 ms.
constexpr std::uint32_t kSettle = 100;
constexpr std::uint32_t kTuningPoll = 25;
constexpr int kTuningWaits = 4;

} // namespace

IfBandSelector::IfBandSelector(CoreWords& words, CModulatorInterface& core, FrontEndState& state, BandKind kind)
    : m_words(words), m_core(core), m_state(state), m_kind(kind)
{
}

bool IfBandSelector::tuneStage(const BandEntry& entry)
{
    bool ok = m_words.Write(fe::kIfStage, entry.stageE | kTuningStart);
    m_core.wait(kSettle);
    bool done = false;
    // There are up to five reads of the done bit, with four 25 ms waits between them, and a failed
    // read counts as not done.
    for (int wait = 0;; ++wait) {
        std::uint32_t status = 0;
        if (m_words.Read(fe::kIfStageStatus, status) && (status & kTuningDone) != 0) {
            done = true;
            break;
        }
        if (wait == kTuningWaits)
            break;
        m_core.wait(kTuningPoll);
    }
    m_core.wait(kSettle);
    std::uint32_t tuned = 0;
    if (!m_words.Read(fe::kIfStage, tuned))
        return false;
    // One step back from where the stage settled; a stage that settled at 0 stays there.
    const std::int32_t value = static_cast<std::int32_t>((tuned >> kTuningShift) & kTuningMask) - 1;
    // Example: a read-back of 0xA4 holds tuning value 41, so 40 is written back as 0xA0 ORed with
    // stageE.
    const auto back = static_cast<std::uint32_t>(std::clamp<std::int32_t>(value, 0, kTuningMask));
    ok &= m_words.Write(fe::kIfStage, entry.stageE | (back << kTuningShift));
    // The step back is written even when the done bit never came, but the result is then false.
    return ok && done;
}

bool IfBandSelector::select(std::int64_t frequency)
{
    std::uint32_t variantWord = 0;
    if (!m_words.Read(fe::kVariant, variantWord)) {
        m_state.if2 = 0;
        return false;
    }
    const auto variant = static_cast<std::uint8_t>(variantWord & 0xFF);
    const std::optional<BandEntry> entry = findBand(m_kind, variant, frequency);
    if (!entry) {
        m_state.if2 = 0;
        return false;
    }
    bool ok = m_words.Write(fe::kBandSelect, (entry->bandCode | (entry->filter << 4)) << 2);
    // Bit 7 is always set, stageB starts at bit 5, stageA at bit 3, and stageC fills the low three
    // bits.
    ok &= m_words.Write(fe::kIfStageCodes, (((((1u << 2) | entry->stageB) << 2) | entry->stageA) << 3) | entry->stageC);
    ok &= m_words.Write(fe::kIfStageD, entry->stageD);
    ok &= m_words.Write(fe::kIfStage, entry->stageE | (std::uint32_t(entry->tuningStart) << kTuningShift));
    if (variant != kFrontEndVariantTwo)
        ok &= tuneStage(*entry);
    // Offset and IF2 are stored even if a write failed; only a failed variant read or a missing
    // entry clears IF2.
    m_state.ncoOffset = static_cast<std::int32_t>(frequency - entry->base);
    ok &= m_words.setBit(fe::kControl, kBandFlagBit, entry->bandFlag != 0);
    m_state.if2 = static_cast<std::int32_t>(frequency);
    return ok;
}

} // namespace qvapi
