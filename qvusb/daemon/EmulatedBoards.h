// The emulated boards that `qvusbd --emulate` serves: one emulated device and one driver per
// requested type, each with its own serial number, USB position and EEPROM image.
#pragma once

#include "DriverDevice.h"
#include "EmulatedDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvusb {

struct EmulatedBoard {
    std::string devicePath;
    std::unique_ptr<emu::EmulatedDevice> device;
    std::unique_ptr<DriverDevice> driver;
};

class EmulatedBoards {
public:
    static constexpr std::uint16_t kTypeCodes[] = {31, 44, 52, 61, 63, 70};
    static bool isTypeCode(unsigned value);
    static std::string devicePathFor(std::uint16_t vendorId, std::uint16_t productId, const std::string& location);

    // EEPROM images are kept in `stateDirectory`, so a restarted daemon finds them again.
    EmulatedBoards(const std::vector<std::uint16_t>& types, const std::string& stateDirectory,
                   DriverConfig config = {});
    // Drivers go first: their pipelines wait for the completions the devices still deliver.
    ~EmulatedBoards();
    EmulatedBoards(const EmulatedBoards&) = delete;
    EmulatedBoards& operator=(const EmulatedBoards&) = delete;

    // Starts every driver and, unless told otherwise, lets device time follow the wall clock (tests
    // move it by hand instead). Returns false with a message
    // when a driver does not start.
    bool start(std::string& error, bool followWallClock = true);
    // Stops the drivers: every transfer completes before a pipeline is freed.
    void stop();

    std::vector<EmulatedBoard>& boards() { return m_boards; }

private:
    std::vector<EmulatedBoard> m_boards;
};

} // namespace qvusb
