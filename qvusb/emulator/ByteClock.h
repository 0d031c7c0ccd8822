// Bytes that a stream moves in a step of device time at a bitrate, with the remainder kept so
// that rates below one byte per step still add up.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvusb::emu {

// A step of device time is at most this long: short enough that the driver refills between steps
// as it would on a bus.
inline constexpr std::chrono::nanoseconds kDeviceTimeStep = std::chrono::milliseconds(10);

// Bytes moved in `step` at `bitrate` × num / den, keeping the sub-byte remainder in `carry`
// (bit-nanoseconds × den). The ratio lets time stamps add their bytes to a stream whose bitrate
// counts packets without them.
inline std::uint64_t bytesIn(std::chrono::nanoseconds step, std::uint64_t bitrate, std::uint64_t& carry,
                             std::uint64_t num = 1, std::uint64_t den = 1)
{
    constexpr std::uint64_t kNanosPerSecond = 1000000000ull;
    // A step is at most kDeviceTimeStep long and num at most 208, so step × bitrate × num stays
    // inside 64 bits for any 32-bit bitrate.
    const auto nanos = static_cast<std::uint64_t>(step.count());
    carry += nanos * bitrate * num;
    const std::uint64_t bitNanosPerByte = 8 * kNanosPerSecond * den;
    const std::uint64_t bytes = carry / bitNanosPerByte;
    carry %= bitNanosPerByte;
    return bytes;
}

} // namespace qvusb::emu
