#pragma once

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"

#include <functional>

namespace zem::core {

// One change of the board's register record by a page, in a lease of the current board: the
// device information and the record under its lock are handed to `edit`, then the record is
// written as asked. UI thread.
class BoardRegisters {
public:
    enum class Write {
        Later,   // the next register write takes it along
        Changed, // written when words 0..6 changed
        Forced,  // written whatever changed
    };
    // Read the words from the device before the edit (for the status bits of word 7).
    enum class Read { Cached, FromDevice };

    using Edit = std::function<void(QVREGISTRY& registers, const _QVDEVICEINFO& info)>;

    // False, with nothing changed, when there is no board.
    static bool change(const Edit& edit, Write write, Read read = Read::Cached);
};

// What the device information says about the board's inputs and outputs.
// The parallel ports' clock setting (byte 121), copied into the "Play Config" word.
bool parallelClockOf(const _QVDEVICEINFO& info);
// A compact flash slot (byte 126).
bool hasCardSlot(const _QVDEVICEINFO& info);
// A modulator of any kind (bytes 8, 9, 10): the IF and RF outputs.
bool hasModulator(const _QVDEVICEINFO& info);

}  // namespace zem::core
