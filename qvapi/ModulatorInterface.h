#pragma once

// Access to a board's modulator core: its own register space (16-bit addresses, 32-bit
// registers) behind the FPGA register file, and the small non-volatile area the front-end sources
// keep their start-up settings in. One object per board; the board's front-end source uses it for
// all core work, from the thread that sends the source its commands.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <cstdint>

class QVAPI_API CModulatorInterface {
public:
    virtual ~CModulatorInterface();
    // `length` bytes from consecutive 32-bit steps at `address`, `address` + 4, ...
    virtual BOOL readCoreRegisters(std::uint16_t address, std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual BOOL writeCoreRegisters(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void wait(std::uint32_t milliseconds) = 0;
    // `length` is the count asked for on entry and the count moved on return.
    virtual BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length) = 0;
    virtual BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length) = 0;
};
