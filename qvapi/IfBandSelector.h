#pragma once

// Brings a frequency into the front end's IF band table: the band, filter and stage codes of its
// entry, the IF stage tuned for it (except on the variant-2 front end, whose stage needs no
// tuning), the band flag, and the NCO offset the core must add to the band's base.

#include "qvapi/BandTable.h"
#include "qvapi/CoreWords.h"
#include "qvapi/FrontEndState.h"

class CModulatorInterface;

namespace qvapi {

class IfBandSelector {
public:
    IfBandSelector(CoreWords& words, CModulatorInterface& core, FrontEndState& state, BandKind kind);

    // False when no entry covers `frequency` (IF2 is then 0), when a register access failed, or
    // when the IF stage did not report its tuning done in time.
    bool select(std::int64_t frequency);

private:
    bool tuneStage(const BandEntry& entry);

    CoreWords& m_words;
    CModulatorInterface& m_core;
    FrontEndState& m_state;
    BandKind m_kind;
};

} // namespace qvapi
