/*
 * Checks the text that describeLosses writes for a run's driver counters: empty when nothing was
 * lost, otherwise one phrase per reported counter in a fixed order.
 */
#include "DriverCounters.h"

#include <gtest/gtest.h>

namespace qvusb {
namespace {

// Zero losses and both limits at kQvMaxTransfersInFlight make the state that yields no text.
QvDriverCounters clean()
{
    QvDriverCounters counters{};
    counters.recordTransferLimit = kQvMaxTransfersInFlight;
    counters.playTransferLimit = kQvMaxTransfersInFlight;
    return counters;
}

TEST(DriverCountersText, NamesOnlyWhatWasLostOrHeldBack)
{
    EXPECT_EQ(describeLosses(clean()), "") << "nothing to log for a clean run";

    QvDriverCounters counters = clean();
    counters.recordOverflowBytes = 131072;
    counters.playSubmitRefusals = 3;
    // A limit other than kQvMaxTransfersInFlight is reported; here it is 7.
    counters.playTransferLimit = 7;
    EXPECT_EQ(describeLosses(counters),
              "131072 record bytes dropped by overflow, 3 refused play submits, 7 play transfers in flight at most");

    counters = clean();
    counters.recordTransferErrors = 2;
    counters.recordSubmitRefusals = 5;
    counters.recordStalls = 1;
    counters.playTransferErrors = 4;
    counters.recordTransferLimit = 60;
    EXPECT_EQ(describeLosses(counters), "2 failed record transfers, 5 refused record submits, 1 halted captures, "
                                        "4 failed play transfers, 60 record transfers in flight at most");
}

} // namespace
} // namespace qvusb
