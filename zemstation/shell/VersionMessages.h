#pragma once

// The messages that tell the user after start (and after each device selection) that the
// current device's FPGA images or stand-alone controller are older than the files installed.

#include <QStringList>

class CQVBoard;

namespace zem::shell {

// Empty when every image is up to date; else the FPGA message first, then the controller's.
QStringList outdatedFirmwareMessages(CQVBoard& board);

} // namespace zem::shell
