/*
 * Picks a board's front-end source from its device information and hands it the modulator core,
 * plus a variant number that separates the QVMAUSB board from every other.
 */
#include "qvapi/DvbSourceFactory.h"

#include "qvapi/QvSourceRA.h"
#include "qvapi/QvSourceRB.h"
#include "qvapi/QvSourceRC.h"
#include "qvapi/QvSourceRD.h"
#include "qvapi/QvSourceRE.h"

namespace qvapi {

namespace {

constexpr std::uint8_t kTerrestrialAtsc = 2;
constexpr std::uint8_t kTerrestrialIsdbt = 6;

} // namespace

int sourceVariant(const _QVDEVICEINFO& info)
{
    return info.deviceType == QVMAUSB ? 0 : 1;
}

std::unique_ptr<CDvbSource> makeDvbSource(const _QVDEVICEINFO& info, CModulatorInterface& core)
{
    // The demo board never gets a source, whatever its flags say. After that the satellite flag
    // wins over cable, and cable wins over the terrestrial standard: with both satellite and cable
    // set, the result is the satellite source.
    if (info.deviceType == QVDEMO)
        return nullptr;
    const int variant = sourceVariant(info);
    if (info.satellite != 0)
        return std::make_unique<CQvSourceRE>(core, variant);
    if (info.cable != 0)
        return std::make_unique<CQvSourceRB>(core, variant);
    // Terrestrial 0 means no modulator, 2 gives ATSC and 6 gives ISDB-T; any other nonzero value
    // gives the DVB-T/H source.
    switch (info.terrestrial) {
    case 0:
        return nullptr;
    case kTerrestrialAtsc:
        return std::make_unique<CQvSourceRA>(core, variant);
    case kTerrestrialIsdbt:
        return std::make_unique<CQvSourceRD>(core, variant);
    default:
        return std::make_unique<CQvSourceRC>(core, variant);
    }
}

} // namespace qvapi
