#pragma once

// The front end's two synthesizers: synthesizer 0, which makes the fixed first IF of the
// terrestrial path, and the LO, which mixes it (or the satellite IF) to the RF output. Both are
// programmed in whole MHz from a 13 MHz reference and report whether they locked.

#include "qvapi/CoreWords.h"
#include "qvapi/FrontEndState.h"

#include <cstdint>

class CModulatorInterface;

namespace qvapi {

class Synthesizers {
public:
    Synthesizers(CoreWords& words, CModulatorInterface& core, FrontEndState& state);

    // LO set-up at front-end initialisation: reference, control word, a restart, powered down.
    bool setupLo();
    bool setLoPowerDown(bool down);
    // The LO at `frequency` Hz (a whole number of MHz); true once it locked. False without a
    // write when the divider does not fit its 9 bits.
    bool programLo(std::int64_t frequency);
    bool setFirstIfEnabled(bool on);
    // Synthesizer 0 at `frequency` Hz; true once it locked.
    bool programFirstIf(std::int64_t frequency);
    bool loLocked();
    bool firstIfLocked();

private:
    bool restartLo();
    bool waitForLock(std::uint16_t lockRegister);

    CoreWords& m_words;
    CModulatorInterface& m_core;
    FrontEndState& m_state;
    bool m_loPoweredDown = true;
};

} // namespace qvapi
