#pragma once

// The RF front end a modulator source drives, in its terrestrial form (first IF at 1290 MHz plus
// the SAW offset, mixed to RF by the LO) or its satellite form (the IF mixed straight to RF): its
// hold bit, initialisation, RF or IF output, output level, I/Q trim and what it reports back.

#include "qvapi/BandTable.h"
#include "qvapi/CoreWords.h"
#include "qvapi/DvbSourceRecords.h"
#include "qvapi/FrontEndState.h"
#include "qvapi/IfBandSelector.h"
#include "qvapi/OutputAttenuator.h"
#include "qvapi/Synthesizers.h"

namespace qvapi {

class RfFrontEnd {
public:
    RfFrontEnd(CoreWords& words, BandKind kind);

    // Bit 0 of 0x800: the front end holds still while a command reprograms it.
    bool hold(bool on);
    bool initialise();
    // RF mode (1) at `rf` Hz, or IF mode (0) at `ifFrequency` Hz. Without band selection only the
    // synthesizers move and the core's NCO keeps its offset.
    bool programOutput(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand);
    bool setLevel(std::int32_t level, const LevelRange& range);
    // Terrestrial form: gains, low-band offsets and the SAW offset for the next RF programming.
    // Satellite form: gains and the offsets of the band the output is in.
    bool applyCalibration(const CALIBRATION& calibration);
    // Lock state, RF frequency and |IF2|; mode and level are the caller's to fill.
    bool readOutput(RFIFOUTPUT& output);

    const FrontEndState& state() const { return m_state; }

private:
    bool programTerrestrial(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand);
    bool programSatellite(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand);

    CoreWords& m_words;
    BandKind m_kind;
    FrontEndState m_state;
    Synthesizers m_synthesizers;
    IfBandSelector m_bands;
};

} // namespace qvapi
