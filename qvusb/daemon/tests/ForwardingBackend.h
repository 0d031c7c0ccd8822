// A USB back end that hands every call on to another one. Tests derive from it to hold, record
// or change the calls they are about and leave the rest to the emulated board behind it.
#pragma once

#include "UsbBackend.h"

namespace qvusb::test {

class ForwardingBackend : public UsbBackend {
public:
    explicit ForwardingBackend(UsbBackend& inner) : m_inner(inner) {}

    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override
    {
        return m_inner.controlTransfer(requestType, request, value, index, data, length, timeout);
    }
    std::uint16_t deviceRelease() const override { return m_inner.deviceRelease(); }
    std::uint8_t ep0MaxPacketSize() const override { return m_inner.ep0MaxPacketSize(); }
    std::vector<PipeInfo> pipes() const override { return m_inner.pipes(); }
    UsbResult resetPipe(unsigned pipeIndex) override { return m_inner.resetPipe(pipeIndex); }
    UsbResult submitBulk(BulkTransfer& transfer) override { return m_inner.submitBulk(transfer); }
    void cancelBulk(BulkTransfer& transfer) override { m_inner.cancelBulk(transfer); }

private:
    UsbBackend& m_inner;
};

} // namespace qvusb::test
