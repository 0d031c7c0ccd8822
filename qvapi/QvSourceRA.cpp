/*
 * Builds the ATSC source as a TerrestrialSource named "QVRA" with core marker 3 and the
 * single-carrier class. Its factory puts an AtscCore over the core words.
 */
#include "qvapi/QvSourceRA.h"

#include "qvapi/AtscCore.h"
#include "qvapi/AtscModulationCodec.h"

CQvSourceRA::CQvSourceRA(CModulatorInterface& core, int variant)
    : TerrestrialSource(core, variant, {"QVRA", 3, qvapi::source::kClassSingleCarrier, false},
                        std::make_unique<qvapi::AtscModulationCodec>(),
                        [](qvapi::CoreWords& words) { return std::make_unique<qvapi::AtscCore>(words); }, false)
{
}
