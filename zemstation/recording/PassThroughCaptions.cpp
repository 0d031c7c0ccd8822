/*
 * Chooses the captions for the record page's pass-through boxes and its second input button. For
 * each box, the board's card slot and tuner flags pick one of seven caption rows. That row then
 * yields either the caption for the selected input, for DVB, or the single pass-through caption,
 * for other kinds.
 */
#include "zemstation/recording/PassThroughCaptions.h"

#include <array>

namespace zem::recording {

namespace {

// One row of captions: a transport stream from each of the three inputs, then what SMPTE and raw
// data get from any input.
struct CaptionRow {
    // The captions for DVB transport streams, indexed by the record input's numeric value: 0, 1 or
    // 2.
    std::array<const char*, 3> transportStream;
    // The caption used for every non-DVB kind, whichever input is selected.
    const char* passedThrough;
};

constexpr CaptionRow kSpiTtl = {{"Pass Through SPI TTL", "Pass Through SPI TTL", "Pass Through SPI TTL"},
                                "Pass Through Parallel TTL"};
constexpr CaptionRow kSpiLvds = {{"Pass Through SPI LVDS", "Pass Through SPI LVDS", "Pass Through SPI LVDS"},
                                 "Pass Through Parallel LVDS"};
constexpr CaptionRow kToSpiTtl = {{"Convert ASI to SPI TTL", "Convert SPI LVDS to SPI TTL", "Pass Through SPI TTL"},
                                  "Pass Through Parallel TTL"};
constexpr CaptionRow kToCard = {{"Convert ASI to Comp. Flash", "Pass Through Comp. Flash", "Convert SPI TTL to Comp. Flash"},
                                "Pass Through Comp. Flash"};
constexpr CaptionRow kToSpiLvds = {{"Convert ASI to SPI LVDS", "Pass Through SPI LVDS", "Convert SPI TTL to SPI LVDS"},
                                   "Pass Through Parallel LVDS"};
constexpr CaptionRow kCardToAsi = {{"Pass Through ASI", "Convert Comp. Flash to ASI", "Convert Comp. Flash to ASI"},
                                   "Pass Through Serial"};
constexpr CaptionRow kToAsi = {{"Pass Through ASI", "Convert SPI LVDS to ASI", "Convert SPI TTL to ASI"},
                               "Pass Through Serial"};

QString captionOf(const CaptionRow& row, engine::RecordInput input, engine::StreamFileKind kind)
{
    // Any kind other than Dvb ignores the input entirely.
    if (kind != engine::StreamFileKind::Dvb)
        return QString::fromLatin1(row.passedThrough);
    // The enum value is the array index, so the input must convert to 0..2.
    return QString::fromLatin1(row.transportStream[static_cast<std::size_t>(input)]);
}

}  // namespace

PassThroughCaptions passThroughCaptions(engine::RecordInput input, engine::StreamFileKind kind, bool cardSlot,
                                        bool ownTuner)
{
    PassThroughCaptions captions;
    // Serial is the only box whose row depends on the card slot alone; the tuner flag plays no
    // part here.
    captions.serial = captionOf(cardSlot ? kCardToAsi : kToAsi, input, kind);
    // The tuner check comes first, so a board with its own tuner uses the plain pass-through rows
    // even if it has a card slot.
    if (ownTuner) {
        captions.parallel = captionOf(kSpiLvds, input, kind);
        captions.parallel2 = captionOf(kSpiTtl, input, kind);
    } else if (cardSlot) {
        captions.parallel = captionOf(kToCard, input, kind);
        captions.parallel2 = captions.parallel;
    } else {
        captions.parallel = captionOf(kToSpiLvds, input, kind);
        captions.parallel2 = captionOf(kToSpiTtl, input, kind);
    }
    // "Comp. Flash" appears only with a card slot and no tuner of its own, matching the branch
    // above.
    captions.lvdsInput = !ownTuner && cardSlot ? QStringLiteral("Comp. Flash") : QStringLiteral("Parallel &LVDS");
    return captions;
}

}  // namespace zem::recording
