#pragma once

#include "engine/PlayFileModel.h"
#include "engine/RecordRegisters.h"

#include <QString>

namespace zem::recording {

// The captions of the record page's three pass-through boxes and of its second input button, which
// say what the device does with the input on that board: passes it through or converts it to the
// other interface.
struct PassThroughCaptions {
    QString serial;       // "&Pass Through ASI" box (1062)
    QString parallel;     // the first parallel box (1063)
    QString parallel2;    // the second parallel box (1064)
    QString lvdsInput;    // the second input button (1018)
};

// For the input and kind chosen, on a board with or without a card slot (device information byte
// 126) and with or without a receiving front end of its own (bytes 5..7 on a board other than the
// demo board). SMPTE and raw data are only passed through.
PassThroughCaptions passThroughCaptions(engine::RecordInput input, engine::StreamFileKind kind, bool cardSlot,
                                        bool ownTuner);

}  // namespace zem::recording
