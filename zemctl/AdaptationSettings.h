#pragma once

#include "zemctl/CommandLine.h"

#include "engine/FilePassLoop.h"

namespace zemctl {

// The decoder's play-start settings for the adaptations of the command line, restamping at
// `bitrate` bit/s.
zem::engine::PassSettings adaptationSettings(const StreamAdaptation& adaptation, std::uint32_t bitrate);

}  // namespace zemctl
