#include "zemstation/shell/VersionMessages.h"

#include "qvapi/Board.h"

namespace zem::shell {

QStringList outdatedFirmwareMessages(CQVBoard& board)
{
    QStringList messages;
    QString fpga = QStringLiteral("FPGA device: ");
    bool anyFpga = false;
    const int images = board.FpgaUpdateGetNum();
    // Image 0 is the one the device boots from the driver; only the flash images are reported,
    // numbered from 1 for the user.
    for (int image = 1; image < images; ++image) {
        BOOL current = TRUE;
        if (board.FpgaUpdateCheckVersion(image, &current) == 1 && !current) {
            fpga += (anyFpga ? QStringLiteral("and %1 ") : QStringLiteral("%1 ")).arg(image + 1);
            anyFpga = true;
        }
    }
    if (anyFpga)
        messages << fpga + QStringLiteral("must be updated. \nGoto the 'Configuration->FPGA Firmware Update' menu to update the FPGA");

    BOOL controllerCurrent = TRUE;
    if (board.SAFirmUpdateCheckVersion(&controllerCurrent) == 1 && !controllerCurrent)
        messages << QStringLiteral("Standalone device must be updated. \nGoto the 'Configuration->Standalone Firmware Update' menu to update the controller");
    return messages;
}

} // namespace zem::shell
