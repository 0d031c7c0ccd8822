/*
 * Runs `zemctl play`. The file is examined first, and anything that makes it unplayable (missing,
 * no sync, time-stamped packets, looping refused, bitrate out of range) ends the command before
 * any board is touched. Then the board is opened, its FPGA and play registers are set up, the
 * decoder gets the start settings, and the play engine is started. The command polls the engine
 * every 100 ms until it is idle and passes a stop signal on once. The end state decides between a
 * summary on out (plain or JSON) and a one-line reason on err with a failure exit.
 */
#include "zemctl/PlayCommand.h"

#include "zemctl/OpenedBoard.h"

#include "zemctl/AdaptationSettings.h"
#include "zemctl/BoardAccess.h"
#include "zemctl/JsonWriter.h"
#include "zemctl/PlayProgress.h"
#include "zemctl/StopSignals.h"
#include "zemctl/TextTree.h"

#include "engine/DecoderWithTrees.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFileModel.h"
#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace zemctl {

using namespace zem::engine;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);

// A text of the station's with line breaks, on one line.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Uses the board's own last error text if there is one; a null or empty text falls back to the
// caller's words. Line breaks are flattened so the message stays on one line.
std::string boardError(CQVBoard& board, const char* fallback)
{
    const char* text = board.GetLastErrorString();
    return oneLine(text && *text ? text : fallback);
}

// The summary of a play that ran to its end or was stopped, for scripts.
std::string summaryJson(const PlayOptions& options, const PlayBoardChoice& choice, const std::string& boardName,
                        std::uint32_t bitrate, const PlayStatus& status, double seconds)
{
    JsonWriter json;
    json.beginObject();
    json.key("file").value(options.file);
    json.key("board").value(boardName);
    json.key("serialNumber");
    if (choice.entry)
        json.value(choice.entry->serialNumber);
    else
        json.null();
    json.key("end").value(status.end == PlayEnd::Finished ? "finished" : "stopped");
    json.key("passes").value(status.loopCount);
    // The file's bytes: the pads of null packets around them are the device's, not the file's.
    json.key("bytesPlayed").value(status.streamBytesPlayed);
    // Rounds to tenths: 12.34 s gives 123.4 + 0.5 = 123.9, truncated to 123, so 12.3.
    json.key("seconds").value(static_cast<double>(static_cast<long long>(seconds * 10 + 0.5)) / 10);
    json.key("bitrate").value(bitrate);
    json.key("rangeStart").value(options.rangeStart);
    json.key("rangeStop").value(options.rangeStop);
    json.endObject();
    return json.str();
}

}  // namespace

// --demo wins and yields a choice with neither entry nor error, which OpenedBoard treats as the
// demo board. --board leaves the choice to its own lookup. Otherwise the first free board is used,
// and the error tells an empty list apart from one where every board is busy.
PlayBoardChoice PlayCommand::choose(const std::vector<BoardEntry>& entries, const PlayOptions& options)
{
    PlayBoardChoice choice;
    if (options.demo)
        return choice;
    if (options.board)
        return options.board->find(entries);
    choice.entry = firstFreeBoard(entries);
    if (choice.entry)
        return choice;
    if (entries.empty())
        choice.error = "no board was found (--demo plays to the demo board)";
    else
        choice.error = "every board is in use ('zemctl boards' says by which process)";
    return choice;
}

int PlayCommand::run(std::ostream& out, std::ostream& err) const
{
    const std::string& path = m_options.file;
    const std::string prefix = "zemctl: play: ";

    // The examination gives the decoder the file's packet size and the bitrate, as opening the file
    // in the playback tab does.
    zem::engine::DecoderWithTrees<TextTree> analysis;
    PlayFileModel model;
    model.setPath(path);
    if (!model.examineTransportStream(analysis.decoder)) {
        const int error = model.errorCode();
        // Only a missing file gets its own result; any other errno is reported as not opened,
        // followed by the system's text.
        const PlayStartResult why = error == ENOENT ? PlayStartResult::FileNotFound : PlayStartResult::FileNotOpened;
        err << prefix << path << ": " << CPlayEngine::startMessage(why) << " (" << std::strerror(error) << ")\n";
        return kExitFailure;
    }
    if (model.packetSize() == 0) {
        err << prefix << path << ": no transport stream found (no sync bytes at 188, 192, 204 or 208 byte spacing)\n";
        return kExitFailure;
    }
    if (model.hasTimeStamp()) {
        err << prefix << path << " has " << model.packetSize()
            << "-byte time-stamped packets, which cannot be played unchanged; convert it first\n";
        return kExitFailure;
    }
    // More than one pass needs the engine's loop mode even without --loop, so the file's loop
    // permission is checked in both cases.
    const bool loop = m_options.loop || m_options.passes > 1;
    if (loop && !model.isLoopAllowed()) {
        err << prefix << PlayFileModel::kLoopRefusedText << '\n';
        return kExitFailure;
    }
    const double measured = model.fileBitrate();
    // The measured rate is clamped to 0..4e9 before the cast, so a huge or negative double cannot
    // overflow uint32. A file measured at 5e9 bit/s becomes 4e9 and is then refused by the range
    // check.
    const std::uint32_t bitrate =
        m_options.bitrate ? *m_options.bitrate : static_cast<std::uint32_t>(std::clamp(measured, 0.0, 4e9));
    if (bitrate < CommandLine::kMinBitrate || bitrate > CommandLine::kMaxBitrate) {
        err << prefix << path << " has " << bitrate << " bit/s, outside 100000 to 214000000; give --bitrate\n";
        return kExitFailure;
    }

    OpenedBoard opened;
    if (const std::string refused = opened.open(m_options); !refused.empty()) {
        err << prefix << refused << '\n';
        return kExitFailure;
    }
    CQVBoard* board = opened.get();
    const std::string& name = opened.name();
    const PlayBoardChoice& choice = opened.choice();

    // The board as the playback tab leaves it for a transport stream file.
    if (!programPlayFpga(*board, StreamFileKind::Dvb)) {
        err << prefix << "the FPGA configuration of " << name
            << " cannot be loaded: " << boardError(*board, "the load failed") << '\n';
        return kExitFailure;
    }
    PlaySetup setup;
    // Only a 204-byte file is played out in 204-byte packets; every other size goes out as 188.
    setup.packets = model.packetSize() == 204 ? OutputPackets::P204 : OutputPackets::P188;
    setup.fileBitrate = bitrate;
    setup.outputBitrate = bitrate;
    if (!applyPlaySetup(*board, setup)) {
        err << prefix << "the play registers of " << name
            << " cannot be written: " << boardError(*board, "the device is disabled") << '\n';
        return kExitFailure;
    }
    if (!board->IsUsbDeviceHighSpeed())
        err << prefix << "note: "
            << oneLine("The device is not connected to a HIGH speed USB port.\nPlay will not function properly!!") << '\n';

    FilePassLoop::applyPlayStart(analysis.decoder, adaptationSettings(m_options, bitrate));

    // Blocked before the play thread starts, so that the stop request reaches this thread.
    StopSignals stopSignals;
    CPlayEngine engine;
    engine.setDecoder(&analysis.decoder);
    engine.setAnalyzerOn(true);
    engine.setNullPacketSize(model.packetSize());
    engine.setStreamBitrate(bitrate);
    engine.setLoop(loop);
    // With --loop the pass limit is 0; otherwise the given pass count bounds the play.
    engine.setPassLimit(m_options.loop ? 0 : m_options.passes);
    engine.setSubRange(m_options.rangeStart, m_options.rangeStop);
    // Playing starts at the range start rather than at the file's beginning.
    engine.setPosition(m_options.rangeStart);
    const PlayStartResult started = engine.startFile(*board, path);
    if (started != PlayStartResult::Started) {
        err << prefix << name << ": " << oneLine(CPlayEngine::startMessage(started)) << '\n';
        return kExitFailure;
    }

    // Progress lines go only to a terminal, so a redirected stderr gets no carriage returns.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool stopRequested = false;
    PlayStatus status = engine.poll();
    while (status.state != PlayState::Idle) {
        // The stop is requested only once. The loop keeps polling until the engine reports idle,
        // so the end reason and byte count come from the engine's last poll.
        if (stopSignals.wait(kPollPeriod) && !stopRequested) {
            stopRequested = true;
            engine.stop();
        }
        status = engine.poll();
        // '\r' returns to the start of the line, and "\x1b[K" erases whatever an earlier, longer
        // line left behind.
        if (terminal)
            err << '\r' << PlayProgress::line(status, bitrate, analysis.decoder.GetPacketSize()) << "\x1b[K" << std::flush;
    }
    if (terminal)
        err << '\n';
    const double seconds = std::chrono::duration<double>(status.elapsed).count();

    switch (status.end) {
    case PlayEnd::Finished:
    case PlayEnd::Stopped:
        if (m_options.json)
            out << summaryJson(m_options, choice, name, bitrate, status, seconds);
        else
            out << (status.end == PlayEnd::Finished ? "played " : "stopped after ") << status.loopCount
                << (status.loopCount == 1 ? " pass" : " passes") << " of " << path << " on " << name << ", "
                << status.streamBytesPlayed << " bytes in " << static_cast<long long>(seconds + 0.5) << " s\n";
        out.flush();
        // A failed write to out turns an otherwise complete play into a failure exit.
        return out ? kExitOk : kExitFailure;
    case PlayEnd::ReadFailed:
        err << prefix << "reading " << path << " failed: " << std::strerror(status.errorCode) << '\n';
        return kExitFailure;
    case PlayEnd::FileShrank:
        err << prefix << path << ": " << CPlayEngine::endMessage(status.end) << '\n';
        return kExitFailure;
    case PlayEnd::DeviceGone:
    case PlayEnd::StartRefused:
    case PlayEnd::None:
        // These end states have no special text, so they fall through to the shared message below,
        // which names the board.
        break;
    }
    err << prefix << name << ": " << CPlayEngine::endMessage(status.end) << '\n';
    return kExitFailure;
}

}  // namespace zemctl
