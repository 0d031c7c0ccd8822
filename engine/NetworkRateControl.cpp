#include "engine/NetworkRateControl.h"

#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <algorithm>

namespace zem::engine {

namespace {

// The board's own bitrate filter, with its cutoff at a quarter of the sampling rate: one sample
// per action, Bessel prototype, four sections, no preload.
constexpr double kSampleRate = 1.0;
constexpr double kCutoff = 0.25;
constexpr int kSections = 4;
constexpr int kBessel = 0;

// One register word as the device holds it now. The board's register record is left alone: the
// front may have an edit in it that it has yet to write, and refreshing the record from the device
// would wipe that edit out. A board without a device behind it (the demo board) holds its
// registers in the record alone, so that is where its words are read.
std::uint32_t deviceWord(CQVBoard& board, std::size_t index)
{
    std::uint8_t bytes[4];
    if (board.GetFpgaRegs(bytes, static_cast<std::uint8_t>(4 * index), sizeof(bytes)))
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    CQvRegisters registers(&board);
    return registers.registry().words[index];
}

}  // namespace

void RateIntegrator::reset(double startRate)
{
    m_lower = kLowerFactor * startRate;
    m_upper = kUpperFactor * startRate;
    m_integrator = 0;
    m_previousInput = 0;
    m_output = 0;
}

double RateIntegrator::act(double error)
{
    m_integrator = std::clamp(m_integrator + error, m_lower, m_upper);
    // The controller's input is its own last output.
    const double input = m_output;
    m_output = kProportional * error + kIntegral * m_integrator - kDerivative * (input - m_previousInput);
    m_previousInput = input;
    return m_output;
}

NetworkRateControl::NetworkRateControl(CQVBoard& board) : m_board(board) {}

std::uint64_t NetworkRateControl::capacityOf(CQVBoard& board)
{
    const DriverPlayFifo fifo = readDriverPlayFifo(board);
    if (fifo.ringSize == 0 && fifo.transferCapacity == 0)
        return 0;
    return std::uint64_t{fifo.transferCapacity} + kDeviceFifoBytes + fifo.ringSize;
}

void NetworkRateControl::begin()
{
    m_filter.Design(kSampleRate, kCutoff, kSections, kBessel, false, 0.0);
    m_countdown = 0;
    m_lastAction = std::chrono::steady_clock::now();
    m_adaptedRate = 0;
    const double startRate = deviceWord(m_board, qvapi::kWordOutputFileBitrate);
    m_startRate = startRate;
    m_controller.reset(startRate);
    // The device plays at the stream's rate from the start: a re-mux rate or an output rate
    // edited away from it would empty or overflow the buffers before the controller first acts.
    if (startRate > 0)
        writeRate(startRate);
}

void NetworkRateControl::run()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastAction < kActionInterval)
        return;
    m_lastAction = now;

    if ((deviceWord(m_board, qvapi::kWordPlayConfig) & playconfig::kOutputRunning) == 0)
        return;
    const std::uint32_t level = deviceWord(m_board, qvapi::kWordPlayFifoUsage);
    const DriverPlayFifo fifo = readDriverPlayFifo(m_board);
    if (fifo.ringSize == 0 && fifo.transferCapacity == 0)
        return;  // the driver did not say
    const std::uint64_t fill = std::uint64_t{level} + fifo.inFlight + fifo.ringFill;
    const std::uint64_t capacity = std::uint64_t{fifo.transferCapacity} + kDeviceFifoBytes + fifo.ringSize;
    const double filtered = m_filter.Process(static_cast<double>(fill));

    if (m_countdown-- >= 0)
        return;
    m_countdown = 1;
    const double rate = m_controller.act(filtered - static_cast<double>(capacity) / 2.0);
    m_adaptedRate = rate;
    writeRate(rate);
}

void NetworkRateControl::writeRate(double rate)
{
    // Only words 2 and 3: the rest of the record is the front's, which may be editing it.
    CQvRegisters registers(&m_board);
    QVREGISTRY& record = registers.registry();
    const auto fileRate = static_cast<std::uint32_t>(rate);
    const bool padding16 = (record.words[qvapi::kWordPlayConfig] & playconfig::kPadding16) != 0;
    record.words[qvapi::kWordOutputFileBitrate] = fileRate;
    record.words[qvapi::kWordOutputBitrate] =
        outputBitrateWord(fileRate, padding16 ? OutputPackets::P188Plus16 : OutputPackets::P188);
    std::uint8_t bytes[8];
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[4 * w + i] = static_cast<std::uint8_t>(record.words[qvapi::kWordOutputFileBitrate + w] >> (8 * i));
    // A failed write disables the board; the play thread learns of it at its next block.
    m_board.SetFpgaRegs(bytes, static_cast<std::uint8_t>(4 * qvapi::kWordOutputFileBitrate), sizeof(bytes));
}

}  // namespace zem::engine
