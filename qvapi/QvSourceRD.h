#pragma once

// The ISDB-T modulator source ("QVRD", core marker 2). Its core is initialised before the front end.

#include "qvapi/TerrestrialSource.h"

class QVAPI_API CQvSourceRD : public qvapi::TerrestrialSource {
public:
    CQvSourceRD(CModulatorInterface& core, int variant);
};
