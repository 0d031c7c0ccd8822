// The FPGA's I2C master and the devices on its bus. A register write that begins at 132 (a long
// write: 16 data bytes, then the header), at 144 (a short write: 4 data bytes, then the header) or
// at 148 (a read: the header alone) runs one chunk on the bus; the status at 152 then shows busy
// for as many status reads as asked, and byte 155 is 0 when the device took part and 2 when no
// device answered. A read's bytes are at 156..159 and 192..203.
//
// The master decodes one of the two header forms, chosen for the board's FPGA image: the register
// form (device select 0..15, register address in the header, the master sends it) or the byte form
// (7-bit bus address, start and stop flags, the register address among the data bytes). Device
// select s is the device at bus address 0x50 + s.
//
// Not locked: the device calls it with its own lock held.
#pragma once

#include "FaultPlan.h"
#include "FpgaRegisterFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qvusb::emu {

// One device on the bus, byte by byte as the wire carries them.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A start or repeated start addressed to this device, for writing or for reading.
    virtual void start(bool read) = 0;
    virtual void writeByte(std::uint8_t value) = 0;
    virtual std::uint8_t readByte() = 0;
};

// A memory with an address pointer of one or two bytes (high byte first) that each access moves on.
class I2cMemory final : public I2cDevice {
public:
    I2cMemory(std::size_t size, unsigned addressBytes);
    void start(bool read) override;
    void writeByte(std::uint8_t value) override;
    std::uint8_t readByte() override;
    const std::vector<std::uint8_t>& contents() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    const unsigned m_addressBytes;
    unsigned m_addressLeft = 0;
    std::size_t m_pointer = 0;
};

enum class I2cHeaderForm { Register, Byte };

class I2cMaster {
public:
    static constexpr std::uint8_t kSelectBase = 0x50;
    // Devices every board carries: a 256-byte memory with 8-bit addresses (select 2) and a 4 KiB
    // memory with 16-bit addresses (select 10).
    static constexpr std::uint8_t kSmallMemory = kSelectBase + 2;
    static constexpr std::uint8_t kWideMemory = kSelectBase + 10;
    static constexpr std::uint8_t kNoAcknowledge = 0x02;

    explicit I2cMaster(const FaultPlan& faults);

    void setHeaderForm(I2cHeaderForm form) { m_form = form; }
    void setBusyReads(unsigned reads) { m_busyReads = reads; }
    // Null for an address no device answers.
    const I2cMemory* memory(std::uint8_t busAddress) const;
    unsigned transfers() const { return m_transfers; }

    // After a register write of `length` bytes from `start`: the chunk it carries runs.
    void registersWritten(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers);
    // Before a register read: a read that takes in the status byte is one status read.
    void beforeRead(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers);

private:
    std::uint8_t runRegisterForm(const std::uint8_t* header, const std::uint8_t* data, bool read,
                                 std::vector<std::uint8_t>& answer);
    std::uint8_t runByteForm(const std::uint8_t* header, const std::uint8_t* data, bool read,
                             std::vector<std::uint8_t>& answer);
    I2cDevice* device(std::uint8_t busAddress);

    const FaultPlan& m_faults;
    I2cHeaderForm m_form = I2cHeaderForm::Register;
    std::map<std::uint8_t, std::unique_ptr<I2cMemory>> m_devices;
    // The byte form's device from its start until its stop.
    I2cDevice* m_open = nullptr;
    unsigned m_busyReads = 0;
    unsigned m_busyLeft = 0;
    unsigned m_transfers = 0;
};

} // namespace qvusb::emu
