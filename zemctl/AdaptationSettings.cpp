/*
 * Copies the command line's stream adaptation into the decoder's pass settings, with the given
 * bitrate as the restamp bitrate.
 */
#include "zemctl/AdaptationSettings.h"

namespace zemctl {

zem::engine::PassSettings adaptationSettings(const StreamAdaptation& adaptation, std::uint32_t bitrate)
{
    zem::engine::PassSettings settings;
    settings.restampBitrate = bitrate;
    settings.pcrRestamp = adaptation.restampPcr;
    settings.ptsDtsRestamp = adaptation.restampPtsDts;
    settings.totTdtRestamp = adaptation.restampTotTdt;
    settings.continuityRestamp = adaptation.restampContinuity;
    settings.timeMode = adaptation.timeMode;
    settings.timeOffset = adaptation.timeOffset;
    settings.errorInsertion = adaptation.errorInsertion;
    // The error mode, distance and count are copied only when error insertion is on; otherwise
    // they keep the values a default-built PassSettings has.
    if (adaptation.errorInsertion) {
        settings.errorMode = adaptation.errorMode;
        settings.errorDistance = adaptation.errorDistance;
        settings.errorCount = adaptation.errorCount;
    }
    return settings;
}

}  // namespace zemctl
