// Where the files that boards are given lie (FPGA configurations and flash images, controller
// programs), for the daemon and its clients alike. Both must see the same directory: the clients
// test and read some of the files themselves, and the daemon loads files from there only. So the
// daemon decides, and announces its directory in its runtime directory; clients follow that.
#pragma once

#include <optional>
#include <string>

namespace qvusb {

// Name of the announcement in the runtime directory: one line, the directory's absolute path.
inline constexpr const char* kQvDataDirectoryAnnouncement = "data-directory";
// Beside the data directory's files, the emulator's images and the configuration that names the
// ones emulated boards get when they arrive. Only an emulating daemon loads from there, so no real
// board is ever given an emulator's image.
inline constexpr const char* kQvEmulatorDataSubdirectory = "emulator";
inline constexpr const char* kQvEmulatorConfigName = "emulator.conf";

// The directory clients look in: $QVUSB_DATA_DIR when set; otherwise the one the daemon of the
// runtime directory ($QVUSB_RUNTIME_DIR) announces; otherwise the default for the running program.
std::string qvusbDataDirectory();

// The directory the daemon loads from: $QVUSB_DATA_DIR when set; otherwise, for emulated boards,
// the emulator's images beside the program when they are there; otherwise the default for the
// running program.
std::string qvusbDaemonDataDirectory(bool emulated);

// The data directory beside the program at `programPath` (share/qvusb of its prefix: for a program
// of the build tree the build's) when that directory exists, else the configured installation's.
std::string qvusbDefaultDataDirectory(const std::string& programPath);

// The directory a daemon announced in `runtimeDirectory`: only a regular file of the directory's
// owner (the daemon's user) counts, and only an absolute path in it.
std::optional<std::string> qvusbAnnouncedDataDirectory(const std::string& runtimeDirectory);

} // namespace qvusb
