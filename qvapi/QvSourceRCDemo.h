#pragma once

// The demo board's simulated DVB-T/H modulator: it describes itself as the DVB-T/H source does,
// takes every setting without a word, and reports a modulator in sync on 500 MHz with factory
// modulation settings. It answers -95 to the commands it does not know.

#include "qvapi/DvbSource.h"
#include "qvapi/DvbSourceRecords.h"

class QVAPI_API CQvSourceRCDemo : public CDvbSource {
public:
    std::int32_t command(std::uint32_t command, void* record) override;

    static DVBSOURCEDESCRIPTION description();
};
