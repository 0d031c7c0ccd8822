#pragma once

// Which front-end source a board gets, from its device information: the satellite, cable, ATSC,
// ISDB-T or DVB-T/H modulator source, or none (the demo board, or a board without a modulator).

#include "qvapi/DeviceInfo.h"
#include "qvapi/DvbSource.h"

#include <memory>

class CModulatorInterface;

namespace qvapi {

QVAPI_API std::unique_ptr<CDvbSource> makeDvbSource(const _QVDEVICEINFO& info, CModulatorInterface& core);

// Variant 0 for the first four-standard board, 1 for every other.
QVAPI_API int sourceVariant(const _QVDEVICEINFO& info);

} // namespace qvapi
