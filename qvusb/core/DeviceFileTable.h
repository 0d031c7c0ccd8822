// The files a board gets when it arrives, per kind of board: the controller firmware for a board
// that runs its loader, the FPGA image for one that runs its firmware. They are named in the
// daemon's configuration file, one section per use and one value per board kind:
//
//   [DefaultHexFiles]
//   VID_1D50&PID_8044=qvmausb.qvxhex
//   [DefaultFpgaFiles]
//   VID_1D50&PID_8044=qvmausb-dvbt.qvxpof
//
// A value is a plain path, absolute or relative to the data directory; only files inside the
// data directory are ever read (DataDirectory), whatever the table says. Lines starting with '#'
// or ';' are comments. Anything else is an error with its line, so that a mistyped name is
// reported at start instead of leaving a board that silently never starts.
//
// Built once, then only read: any thread may look values up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvusb {

enum class StartFileKind { ControllerFirmware, FpgaImage };

class DeviceFileTable {
public:
    // "VID_1D50&PID_8044": the value name of a board kind.
    static std::string valueName(std::uint16_t vendorId, std::uint16_t productId);
    // The value name inside a device path ("\\?\USB#VID_1D50&PID_8044#1-1#{...}"): the 17
    // characters after the first 8, upper-cased; empty when the path has none.
    static std::string valueNameOfPath(const std::string& devicePath);

    // Parses the text of a configuration file. On an error returns no table and sets `error`
    // ("line 4: ...").
    static std::optional<DeviceFileTable> parse(std::string_view text, std::string& error);
    // Reads and parses a file; a missing file gives an empty table and `missing` set, any other
    // failure no table and `error`.
    static std::optional<DeviceFileTable> load(const std::string& path, bool& missing, std::string& error);

    // The file named for a board kind (value name in any case), or none.
    std::optional<std::string> file(StartFileKind kind, const std::string& valueName) const;
    std::size_t size() const { return m_hex.size() + m_fpga.size(); }

private:
    std::map<std::string, std::string> m_hex;
    std::map<std::string, std::string> m_fpga;
};

} // namespace qvusb
