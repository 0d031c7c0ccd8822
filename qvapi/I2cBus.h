#pragma once

// A board's I2C bus: register reads and writes of the devices on it, the board's non-volatile
// area beside it, and the error the last failed transfer left for the front-end entry to report.

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <cstdint>

namespace qvapi {

// One register (or the first of several) of one device on the bus.
struct I2cRegister {
    std::uint8_t device = 0;   // device select 0..15, or the 7-bit bus address on the extended master
    std::uint16_t address = 0; // register address inside the device
    bool wideAddress = false;  // the device takes a 16-bit register address
};

} // namespace qvapi

class QVAPI_API CI2cBus {
public:
    virtual ~CI2cBus();
    virtual BOOL Read(const qvapi::I2cRegister& target, std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual BOOL Write(const qvapi::I2cRegister& target, const std::uint8_t* data, std::uint32_t length) = 0;
    // The board's private EEPROM at `offset` + 8; `length` is updated as by the board's own access.
    virtual BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length) = 0;
    virtual BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length) = 0;
    // The error of the last failed transfer (read, write or time-out), cleared by taking it.
    virtual _DVBSource_Error_ takePendingError() = 0;
};
