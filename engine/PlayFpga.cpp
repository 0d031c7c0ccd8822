/*
 * Chooses the FPGA configuration a stream kind needs and loads it only when the board reports a
 * different one loaded. Device type wins over kind, and the play helpers supply the play
 * direction's three modes.
 */
#include "engine/PlayFpga.h"

#include "qvapi/Board.h"
#include "qvapi/DeviceInfo.h"

namespace zem::engine {

std::optional<_FPGAModeEnum> streamFpgaMode(StreamFileKind kind, int deviceType, const DirectionFpgaModes& modes)
{
    // The device type is checked before the kind, so the combined-configuration boards get
    // FPGA_MODE_DVB whatever the kind is.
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
        return modes.smpte;
    case StreamFileKind::Raw:
        return modes.raw;
    // DVB and hardware test packets share the direction's DVB configuration.
    case StreamFileKind::Dvb:
    case StreamFileKind::HwTestPackets:
        break;
    }
    return modes.dvb;
}

bool programStreamFpga(CQVBoard& board, std::optional<_FPGAModeEnum> mode)
{
    // A missing mode counts as success without touching the board.
    if (!mode || board.IsFPGAUpToDate(*mode))
        return true;
    return board.ProgramFPGA(*mode) != FALSE;
}

std::optional<_FPGAModeEnum> playFpgaMode(StreamFileKind kind, int deviceType)
{
    return streamFpgaMode(kind, deviceType, {FPGA_MODE_DVB_PLAY, FPGA_MODE_SMPTE_PLAY, FPGA_MODE_RAW_PLAY});
}

bool programPlayFpga(CQVBoard& board, StreamFileKind kind)
{
    return programStreamFpga(board, playFpgaMode(kind, board.GetDeviceType()));
}

}  // namespace zem::engine
