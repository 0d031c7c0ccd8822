// libFuzzer target for the Intel HEX parser that the controller update and the driver's firmware
// download share: any bytes are either refused with a reason or give records that lie within the
// 32-bit address space, each as long as its record said, and no refused file hands on a record.

#include <qvusb/IntelHex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qvusb::hex::HexFile file = qvusb::hex::parseIntelHex(text);
    if (!file.ok()) {
        if (!file.records.empty() || file.errorText().empty())
            std::abort();
        return 0;
    }
    std::size_t lastLine = 0;
    for (const qvusb::hex::HexRecord& record : file.records) {
        if (record.data.size() > 255 || std::uint64_t{record.address} + record.data.size() > (std::uint64_t{1} << 32))
            std::abort();
        if (record.line <= lastLine)
            std::abort(); // records come in file order, one per line
        lastLine = record.line;
    }
    return 0;
}
