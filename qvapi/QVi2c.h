#pragma once

// The I2C bus of the FPGA's master in its register-addressed form: the header names the device
// (select 0..15), the register address (8 or 16 bits) and the chunk length, and the master sends
// the register address itself.

#include "qvapi/FpgaI2cMaster.h"
#include "qvapi/I2cBus.h"

class QVAPI_API CQVi2c : public CI2cBus {
public:
    explicit CQVi2c(CQVBoard& board);

    BOOL Read(const qvapi::I2cRegister& target, std::uint8_t* buffer, std::uint32_t length) override;
    BOOL Write(const qvapi::I2cRegister& target, const std::uint8_t* data, std::uint32_t length) override;
    BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length) override;
    BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length) override;
    _DVBSource_Error_ takePendingError() override;

    // The 4-byte header of one chunk.
    static void encodeHeader(const qvapi::I2cRegister& target, std::uint16_t address, std::uint32_t length, bool read,
                             qvapi::FpgaI2cMaster::Header& header);

private:
    qvapi::FpgaI2cMaster m_master;
};
