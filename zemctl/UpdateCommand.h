#pragma once

#include "qvapi/BoardTypes.h"
#include "zemctl/DeviceCommandOptions.h"

#include <ostream>
#include <string>

namespace zemctl {

// zemctl update: claims a board and writes an FPGA flash image or the stand-alone controller's
// program with the library's update operations, the ones the station's firmware dialogs run,
// polling their progress and state from this thread while a worker runs the update.
class UpdateCommand {
public:
    explicit UpdateCommand(UpdateOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

    // What an FPGA flash image is left as when an update that was stopped in `phase` ended in
    // `final` (both FPGA update states), for image number `image` from 1.
    static std::string stoppedImageState(_EUpdateStat phase, _EUpdateStat final, int image);

private:
    UpdateOptions m_options;
};

} // namespace zemctl
