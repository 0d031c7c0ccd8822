/*
 * Builds the ISDB-T source as a TerrestrialSource named "QVRD" with core marker 2, the OFDM class
 * and an IsdbtCore. The final true orders its core's initialisation before the front end's.
 */
#include "qvapi/QvSourceRD.h"

#include "qvapi/IsdbtCore.h"
#include "qvapi/IsdbtModulationCodec.h"

CQvSourceRD::CQvSourceRD(CModulatorInterface& core, int variant)
    : TerrestrialSource(core, variant, {"QVRD", 2, qvapi::source::kClassOfdm, false},
                        std::make_unique<qvapi::IsdbtModulationCodec>(),
                        [](qvapi::CoreWords& words) { return std::make_unique<qvapi::IsdbtCore>(words); }, true)
{
}
