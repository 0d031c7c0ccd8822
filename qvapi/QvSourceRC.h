#pragma once

// The DVB-T/H modulator source ("QVRC", core marker 1). It also reads back the two words at
// 0x801 and 0x802 (command 46).

#include "qvapi/TerrestrialSource.h"

class QVAPI_API CQvSourceRC : public qvapi::TerrestrialSource {
public:
    CQvSourceRC(CModulatorInterface& core, int variant);

protected:
    std::int32_t extra(std::uint32_t command, void* record) override;
};
