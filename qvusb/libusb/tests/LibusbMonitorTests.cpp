#include "LibusbMonitor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qvusb {
namespace {

class CountingListener final : public LibusbMonitor::Listener {
public:
    void deviceArrived(libusb_device*) override { ++arrivals; }
    void deviceLeft(libusb_device*) override { ++departures; }
    std::atomic<int> arrivals{0};
    std::atomic<int> departures{0};
};

// Machines without any board (build hosts, containers) must still run the daemon: the monitor
// comes up, reports nothing and shuts down with its threads, repeatedly.
TEST(LibusbMonitor, ABusWithoutBoardsReportsNothingAndStopsCleanly)
{
    // A vendor id no device carries.
    constexpr std::uint16_t kNobody = 0xFFFE;
    CountingListener listener;
    for (int round = 0; round < 3; ++round) {
        LibusbMonitor monitor;
        std::string error;
        if (!monitor.start(UsbDeviceMatch{kNobody, {0x0001}}, listener, error))
            GTEST_SKIP() << "libusb is not usable here: " << error;
        monitor.stopEvents();
        monitor.stop();
        monitor.stop();
    }
    EXPECT_EQ(listener.arrivals, 0);
    EXPECT_EQ(listener.departures, 0);
}

} // namespace
} // namespace qvusb
