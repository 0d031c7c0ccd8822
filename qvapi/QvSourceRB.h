#pragma once

// The DVB-C and ITU J.83 annex A/B/C modulator source ("QVRB", core marker 0).

#include "qvapi/TerrestrialSource.h"

class QVAPI_API CQvSourceRB : public qvapi::TerrestrialSource {
public:
    CQvSourceRB(CModulatorInterface& core, int variant);
};
