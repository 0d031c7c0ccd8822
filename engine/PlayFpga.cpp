#include "engine/PlayFpga.h"

#include "qvapi/Board.h"
#include "qvapi/DeviceInfo.h"

namespace zem::engine {

std::optional<_FPGAModeEnum> playFpgaMode(StreamFileKind kind, int deviceType)
{
    switch (deviceType) {
    case QVDEMO:
        return std::nullopt;
    case 44:
    case 52:
    case 61:
    case 63:
    case 66:
    case 67:
        return FPGA_MODE_DVB;
    default:
        break;
    }
    switch (kind) {
    case StreamFileKind::Smpte:
        return FPGA_MODE_SMPTE_PLAY;
    case StreamFileKind::Raw:
        return FPGA_MODE_RAW_PLAY;
    case StreamFileKind::Dvb:
    case StreamFileKind::HwTestPackets:
        break;
    }
    return FPGA_MODE_DVB_PLAY;
}

bool programPlayFpga(CQVBoard& board, StreamFileKind kind)
{
    const std::optional<_FPGAModeEnum> mode = playFpgaMode(kind, board.GetDeviceType());
    if (!mode || board.IsFPGAUpToDate(*mode))
        return true;
    return board.ProgramFPGA(*mode) != FALSE;
}

}  // namespace zem::engine
