#pragma once

// The rate control of a play from the network. The stream arrives at the sender's pace, the device
// plays it at its own (word 3); the two clocks never quite agree, so the play would in time run
// dry or overflow. The control keeps the buffers between them (the driver's ring, the transfers in
// flight and the device FIFO) half full by trimming the device's rate within ±1 % of the rate the
// play started with: a low-pass of the fill, and an integrating controller on its distance from
// half the capacity.

#include "qvapi/IirFilter.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CQVBoard;

namespace zem::engine {

// The integrating controller (proportional gain 0, integral gain 1, derivative gain 0). The error
// in bytes goes into the integrator as it is, so a few kilobytes off half full already move the
// rate noticeably; the limits keep it within ±1 % of the start rate.
class RateIntegrator {
public:
    static constexpr double kLowerFactor = 0.99;
    static constexpr double kUpperFactor = 1.01;

    // Limits from the start rate; integrator and previous input 0.
    void reset(double startRate);
    // One action on the error (filtered fill − capacity / 2, bytes): the adapted rate, bit/s.
    double act(double error);

    double lowerLimit() const { return m_lower; }
    double upperLimit() const { return m_upper; }

private:
    static constexpr double kProportional = 0.0;
    static constexpr double kIntegral = 1.0;
    static constexpr double kDerivative = 0.0;

    double m_lower = 0;
    double m_upper = 0;
    double m_integrator = 0;
    double m_previousInput = 0;
    double m_output = 0;
};

// The control on a board. It runs on the play thread: begin() when the thread starts, run() as
// often as the thread likes (it acts every 100 ms at most, and only while the output runs).
// Every action feeds the fill through the low-pass; every third one the controller sets the
// device's rate: word 2 and word 3 (with 188+16 output, word 3 counts the 16 added bytes too).
//
// The board's register record is the front's, which edits it and writes it a moment later: the
// control reads the words it needs (1 for the output bit, 13 for the FIFO level, 2 at begin())
// from the device without refreshing the record, and writes words 2 and 3 alone.
class NetworkRateControl {
public:
    static constexpr std::chrono::milliseconds kActionInterval{100};
    // The device's play FIFO.
    static constexpr std::uint64_t kDeviceFifoBytes = 8u << 20;

    explicit NetworkRateControl(CQVBoard& board);

    // The start rate R is word 2 as the board holds it now, and the device plays at R until the
    // controller first acts; the low-pass starts empty.
    void begin();
    void run();

    // Any thread. The rate the controller set last; 0 until it first acted.
    double adaptedRate() const { return m_adaptedRate; }
    double startRate() const { return m_startRate; }
    // Bytes the buffers hold in all (driver ring, transfers, device FIFO), from the board's
    // figures; 0 when the driver does not say (the demo board).
    static std::uint64_t capacityOf(CQVBoard& board);

private:
    void writeRate(double rate);

    CQVBoard& m_board;
    CIIRFilter m_filter;
    RateIntegrator m_controller;
    int m_countdown = 0;
    std::chrono::steady_clock::time_point m_lastAction;
    std::atomic<double> m_adaptedRate{0};
    std::atomic<double> m_startRate{0};
};

}  // namespace zem::engine
