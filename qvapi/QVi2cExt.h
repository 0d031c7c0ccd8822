#pragma once

// The I2C bus of the FPGA's master in its byte form: the header names the 7-bit bus address, the
// chunk length and where the transfer starts and stops; the register address goes out as the
// first data bytes (high byte first when it is 16 bits wide), and a read follows with a repeated
// start. Every chunk is at most 16 bytes.

#include "qvapi/FpgaI2cMaster.h"
#include "qvapi/I2cBus.h"

class QVAPI_API CQVi2cExt : public CI2cBus {
public:
    static constexpr std::uint8_t kStart = 0x01;
    static constexpr std::uint8_t kStop = 0x02;

    explicit CQVi2cExt(CQVBoard& board);

    BOOL Read(const qvapi::I2cRegister& target, std::uint8_t* buffer, std::uint32_t length) override;
    BOOL Write(const qvapi::I2cRegister& target, const std::uint8_t* data, std::uint32_t length) override;
    BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length) override;
    BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length) override;
    _DVBSource_Error_ takePendingError() override;

private:
    bool sendBytes(std::uint8_t device, const std::uint8_t* bytes, std::uint32_t length, bool stopAtEnd,
                   _DVBSource_Error_ failure);

    qvapi::FpgaI2cMaster m_master;
};
