/*
 * Builds the cable source as a TerrestrialSource named "QVRB" with core marker 0 and the
 * single-carrier class. Its factory puts a CableCore over the core words.
 */
#include "qvapi/QvSourceRB.h"

#include "qvapi/CableCore.h"
#include "qvapi/CableModulationCodec.h"

CQvSourceRB::CQvSourceRB(CModulatorInterface& core, int variant)
    : TerrestrialSource(core, variant, {"QVRB", 0, qvapi::source::kClassSingleCarrier, false},
                        std::make_unique<qvapi::CableModulationCodec>(),
                        [](qvapi::CoreWords& words) { return std::make_unique<qvapi::CableCore>(words); }, false)
{
}
