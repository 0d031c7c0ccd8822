/*
 * Checks the typed file and output bitrates against the kind and the outputs' maximum. From them
 * it derives the bitrates, word 2 and word 3 given to the device, saturating anything beyond 32
 * bits to the largest unsigned 32-bit value.
 */
#include "engine/PlayBitrates.h"

#include <algorithm>
#include <limits>

namespace zem::engine {

namespace {

constexpr std::uint64_t kWordMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t toWord(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min(value, kWordMax));
}

}  // namespace

bool PlayBitrates::isValid(StreamFileKind kind, std::uint64_t bitrate, std::uint64_t maximum)
{
    if (kind == StreamFileKind::Smpte || kind == StreamFileKind::Raw)
        return true;
    return bitrate >= kMinimum && bitrate <= maximum;
}

PlayBitrates::Result PlayBitrates::validate(const Input& input)
{
    Result result;
    const std::uint64_t typedFile = input.file.value_or(0);
    const std::uint64_t typedOutput = input.output.value_or(0);
    std::uint64_t file = typedFile;
    std::uint64_t output = typedOutput;

    // Raw data and test packets check only the output edit. Other kinds check the file edit, and
    // check the output edit only under re-mux, where the output must be at least the file bitrate.
    if (input.kind == StreamFileKind::Raw || input.kind == StreamFileKind::HwTestPackets) {
        result.outputValid = input.output.has_value() && isValid(input.kind, typedOutput, input.maximum);
    } else {
        result.fileValid = input.file.has_value() && isValid(input.kind, typedFile, input.maximum);
        if (result.fileValid && !input.remux) {
            output = file;
            result.outputFollowsFile = true;
        } else if (input.remux) {
            result.outputValid = input.output.has_value() && isValid(input.kind, typedOutput, input.maximum) &&
                                 typedOutput >= typedFile;
        }
    }

    // After any invalid edit the file bitrate is pulled into kMinimum..maximum; an empty file edit
    // (0) becomes 100000.
    if (!result.fileValid || !result.outputValid)
        file = std::clamp(file, kMinimum, input.maximum);
    // Copied again so that the output carries the file bitrate as it is finally used.
    if (result.outputFollowsFile)
        output = file;

    result.fileBitrate = toWord(file);
    result.outputBitrate = toWord(output);
    if (input.kind == StreamFileKind::Dvb || input.kind == StreamFileKind::Smpte)
        result.word2 = result.fileBitrate;
    result.word3 = outputWord(result.outputBitrate, input.padding16);
    return result;
}

std::uint32_t PlayBitrates::outputWord(std::uint32_t outputBitrate, bool padding16)
{
    if (!padding16)
        return outputBitrate;
    // 188000000 becomes 188000000 × 204 / 188 + 1 = 204000001 before truncation.
    return toWord(static_cast<std::uint64_t>(static_cast<double>(outputBitrate) * 204.0 / 188.0 + 1.0));
}

}  // namespace zem::engine
