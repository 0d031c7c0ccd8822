#pragma once

// The ATSC-8VSB modulator source ("QVRA", core marker 3).

#include "qvapi/TerrestrialSource.h"

class QVAPI_API CQvSourceRA : public qvapi::TerrestrialSource {
public:
    CQvSourceRA(CModulatorInterface& core, int variant);
};
