/*
 * Runs a recording or monitoring session: the board is opened and claimed, the transport-stream
 * FPGA configuration is loaded, and the record registers and optional PID table are written. The
 * recording engine then captures either into a file, or a ring of numbered loop files, or for
 * monitor into the analysis decoder alone. A 100 ms poll loop watches for Ctrl+C, the engine
 * thread ending, the size or time limit and the device's overflow bit, and draws progress on a
 * terminal. Afterwards the engine is stopped, the driver's overflow counter is compared with its
 * value before the run, and a summary or the PID and program trees are written.
 */
#include "zemctl/RecordCommand.h"

#include "zemctl/BoardAccess.h"
#include "zemctl/InfoJson.h"
#include "zemctl/JsonWriter.h"
#include "zemctl/OpenedBoard.h"
#include "zemctl/PlayCommand.h"
#include "zemctl/StopSignals.h"
#include "zemctl/TextTree.h"

#include "engine/DecoderWithTrees.h"
#include "engine/RecordFileName.h"
#include "engine/RecordLimit.h"
#include "engine/RecordRegisters.h"
#include "engine/RecordThread.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DriverCounterReader.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace zemctl {

using namespace zem::engine;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);
// How long the FIFO reset strobe is held, as the tab holds it.
constexpr auto kStrobeHold = std::chrono::milliseconds(100);

// Board and engine messages may span several lines; newlines and carriage returns become spaces so
// each report stays on one stderr line.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::uint32_t statusWord(CQVBoard& board)
{
    // The board's register copy is refreshed first, so each call returns the current status word
    // rather than an older one.
    board.GetRegisters();
    CQvRegisters registers(&board);
    return registers.registry().words[qvapi::kWordStatusError];
}

// The driver's count of record bytes dropped because the reader fell behind; none for the demo
// board, which has no driver.
std::optional<std::uint64_t> driverOverflow(const std::optional<BoardEntry>& entry)
{
    // The demo board has no entry, and an entry may lack a device path; then, and when the counter
    // read fails, no count is returned and the caller takes the loss as 0.
    if (!entry || !entry->params.path)
        return std::nullopt;
    qvusb::QvDriverCounters counters{};
    if (!qvapi::readDriverCounters(entry->params.path, &counters))
        return std::nullopt;
    return counters.recordOverflowBytes;
}

std::string clock(std::chrono::steady_clock::duration elapsed)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// Why a recording's file could not be made. The station's text blames another program; here the
// system's reason is given, and a directory that is not there is named.
std::string cannotCreate(const std::string& path, int error)
{
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    // The directory is named only for ENOENT when the parent directory is missing; an empty
    // parent, as for a bare file name, falls through to the plain system reason.
    if (error == ENOENT && !directory.empty() && !std::filesystem::is_directory(directory, ignored))
        return "cannot create " + path + ": the directory " + directory.string() + " does not exist";
    return "cannot create " + path + ": " + std::strerror(error);
}

// The record tab's status text for word 7 while capturing.
const char* statusText(std::uint32_t word)
{
    if (word & recordstatus::kOverflow)
        return "Overflow";
    if (word & recordstatus::kBitrateTooHigh)
        return "Input bitrate to high";
    return "No errors detected";
}

}  // namespace

int RecordCommand::run(std::ostream& out, std::ostream& err) const
{
    const std::string prefix = m_monitor ? "zemctl: monitor: " : "zemctl: record: ";

    // Only the board and demo fields are carried over, because OpenedBoard opens from play
    // options; every other field keeps its default.
    PlayOptions boardWish;
    boardWish.board = m_options.board;
    boardWish.demo = m_options.demo;
    OpenedBoard opened;
    if (const std::string refused = opened.open(boardWish); !refused.empty()) {
        err << prefix << refused << '\n';
        return kExitFailure;
    }
    CQVBoard* board = opened.get();
    const std::string& name = opened.name();
    const PlayBoardChoice& choice = opened.choice();
    // Prefers the board's own last error text and falls back to the given text when that is null
    // or empty.
    const auto boardError = [&](const char* fallback) {
        const char* text = board->GetLastErrorString();
        return oneLine(text && *text ? text : fallback);
    };
    // Why startFile or nextLoopFile refused: the file, or the device.
    const auto startFailure = [&](const CRecordThread& engine, const std::string& file) {
        // Only the engine's file-not-opened message with an error code set becomes a file-specific
        // text; any other refusal is reported under the board's name.
        if (engine.message() == CRecordThread::kFileNotOpenedText && engine.lastError() != 0)
            return cannotCreate(file, engine.lastError());
        return name + ": " + oneLine(engine.message());
    };

    // The board as the record tab leaves it for a transport stream from the serial input.
    if (!programRecordFpga(*board, StreamFileKind::Dvb)) {
        err << prefix << "the FPGA configuration of " << name << " cannot be loaded: " << boardError("the load failed")
            << '\n';
        return kExitFailure;
    }
    RecordSetup setup;
    setup.timeStamping = m_options.timeStamps;
    // The PID filter is enabled only when PIDs were given; the table must then hold every one,
    // e.g. 3 stored of 5 asked fails the run rather than record with a partial filter.
    setup.pidFilter = !m_options.pids.empty();
    if (!applyRecordSetup(*board, setup)) {
        err << prefix << "the record registers of " << name << " cannot be written: " << boardError("the device is disabled")
            << '\n';
        return kExitFailure;
    }
    if (setup.pidFilter) {
        const std::optional<std::size_t> written = writePidTable(*board, m_options.pids);
        if (!written) {
            err << prefix << "the PID table of " << name << " cannot be written: " << boardError("the write failed")
                << '\n';
            return kExitFailure;
        }
        if (*written < m_options.pids.size()) {
            err << prefix << "the PID table of " << name << " holds " << *written << " PIDs, not "
                << m_options.pids.size() << '\n';
            return kExitFailure;
        }
    }
    // The recorded packet size follows from the input packet size in the current status word and
    // the time-stamp setting; it is fixed once, before capture starts.
    const int packetSize =
        recordedPacketSize(StreamFileKind::Dvb, recordstatus::inputPacketSize(statusWord(*board)), m_options.timeStamps);

    DecoderWithTrees<TextTree> analysis;
    StopSignals stopSignals;  // before the capture thread starts
    CRecordThread engine;
    engine.setDecoder(&analysis.decoder);
    engine.setAnalyzerOn(true);
    // A negative packet size is clamped to 0 before it reaches the engine, which takes it
    // unsigned.
    engine.setPacketSize(static_cast<unsigned>(std::max(packetSize, 0)));

    // The driver counter is read before capture, so only bytes dropped during this run are counted
    // against it.
    const std::optional<std::uint64_t> overflowBefore = driverOverflow(choice.entry);
    const bool looping = m_options.loopFiles > 0;
    LoopFileIndex fileIndex(m_options.loopFiles);
    std::vector<std::string> filesWritten;
    std::uint64_t totalBytes = 0;

    // The FIFO reset strobe is held for 100 ms right before capture begins.
    recordFifoResetStrobe(*board, kStrobeHold);
    const bool started = m_monitor ? engine.startCapture(*board, {})
                                   : engine.startFile(*board, m_options.output, looping ? fileIndex.current() : -1);
    if (!started) {
        err << prefix << startFailure(engine, loopFileName(m_options.output, looping ? fileIndex.current() : -1))
            << '\n';
        return kExitFailure;
    }
    if (!engine.warning().empty())
        err << prefix << "note: " << oneLine(engine.warning()) << '\n';

    const std::optional<RecordLimit> limit =
        m_options.megabytes ? std::optional<RecordLimit>(RecordLimit(RecordLimitKind::MBytes, *m_options.megabytes))
        : m_options.seconds ? std::optional<RecordLimit>(RecordLimit(RecordLimitKind::Seconds, *m_options.seconds))
                            : std::nullopt;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto begin = std::chrono::steady_clock::now();
    auto fileStart = begin;
    bool overflowSeen = false;
    bool stopped = false; // by Ctrl+C
    std::string failure;
    for (;;) {
        if (stopSignals.wait(kPollPeriod)) {
            stopped = true;
            break;
        }
        // When the capture thread ended on its own, its file and bytes are counted, capture is
        // stopped and the engine's end message becomes the failure text; an empty message leaves
        // the run counted as successful.
        if (engine.threadEnded()) {
            if (!m_monitor)
                filesWritten.push_back(engine.currentFile());
            totalBytes += engine.bytesWritten();
            engine.stopCapture(*board);
            failure = engine.endMessage();
            break;
        }
        const std::uint32_t word = statusWord(*board);
        // The overflow bit is latched: once it is seen in any poll, the run ends reporting lost
        // data even if the bit clears later.
        overflowSeen = overflowSeen || (word & recordstatus::kOverflow) != 0;
        const auto now = std::chrono::steady_clock::now();
        // Elapsed time since the current file began, in tenths of a second, e.g. 2.35 s gives 23;
        // the limit therefore counts per file, and monitor passes 0 bytes written to the check.
        const auto tenths = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - fileStart).count() / 100);
        const bool carrier = recordstatus::inputLamps(word).carrier;
        // Without loop files the limit ends the run; with them the finished file is counted, the
        // index advances, the engine switches to the next file, and the file timer and board
        // counters restart.
        if (limit && limit->check(tenths, m_monitor ? 0 : engine.bytesWritten(), carrier).passed) {
            if (!looping)
                break;
            filesWritten.push_back(engine.currentFile());
            totalBytes += engine.bytesWritten();
            const int next = fileIndex.advance();
            if (!engine.nextLoopFile(*board, m_options.output, next, kStrobeHold)) {
                // A write failure on the finished file is reported with the engine's end message;
                // any other refusal is explained as a failure to start the next file.
                failure = engine.lastEnd() == RecordEnd::WriteFailed
                              ? engine.endMessage()
                              : startFailure(engine, loopFileName(m_options.output, next));
                break;
            }
            fileStart = std::chrono::steady_clock::now();
            board->ResetCounters();
        }
        if (terminal) {
            char rate[32];
            std::snprintf(rate, sizeof(rate), "%.3f Mbit/s", board->GetRawInputBitrate() / 1e6);
            // Bytes are shown in whole MiB (1 048 576 bytes): bytes received for monitor, bytes
            // written plus the current file name for record.
            err << '\r' << (m_monitor ? "monitoring " : "recording ") << clock(now - begin) << "  "
                << (m_monitor ? engine.bytesReceived() : engine.bytesWritten()) / 1'048'576 << " MB  "
                << (m_monitor ? std::string() : engine.currentFile() + "  ") << rate << "  " << statusText(word)
                << "\x1b[K" << std::flush;
        }
    }
    if (terminal)
        err << '\n';
    // After a limit, Ctrl+C or a failed loop switch the engine may still run and is stopped here;
    // for record the last file is added and a write failure on stopping becomes the failure.
    if (engine.state() != RecordState::Idle) {
        if (m_monitor) {
            engine.stopCapture(*board);
        } else {
            engine.stopFile(*board);
            filesWritten.push_back(engine.currentFile());
            totalBytes += engine.bytesWritten();
            if (engine.lastEnd() == RecordEnd::WriteFailed)
                failure = engine.endMessage();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::optional<std::uint64_t> overflowAfter = driverOverflow(choice.entry);
    // Driver loss is the counter's growth over the run; when either read gave no value the loss is
    // taken as 0.
    const std::uint64_t driverLost = overflowBefore && overflowAfter ? *overflowAfter - *overflowBefore : 0;

    if (m_monitor) {
        analysis.decoder.UpdateDisplay(1, 1);
        if (m_options.json) {
            JsonWriter json;
            json.beginObject();
            json.key("board").value(name);
            // Rounds to one decimal by adding 0.5 and truncating, e.g. 7.26 s gives 72.6 + 0.5 =
            // 73.1, truncated to 73, shown as 7.3.
            json.key("seconds").value(static_cast<double>(static_cast<long long>(seconds * 10 + 0.5)) / 10);
            json.key("bytesReceived").value(engine.bytesReceived());
            json.key("packetSize").value(analysis.decoder.GetPacketSize());
            InfoJson::writePids(json, analysis.decoder);
            InfoJson::writePrograms(json, analysis.decoder);
            json.key("pidTree");
            analysis.pidTree.writeJson(json);
            json.key("programTree");
            analysis.programTree.writeJson(json);
            json.endObject();
            out << json.str();
        } else {
            analysis.pidTree.print(out);
            analysis.programTree.print(out);
        }
    } else if (m_options.json) {
        JsonWriter json;
        json.beginObject();
        json.key("board").value(name);
        json.key("files").beginArray();
        for (const std::string& file : filesWritten)
            json.value(file);
        json.endArray();
        json.key("bytesWritten").value(totalBytes);
        json.key("packetSize").value(packetSize);
        json.key("seconds").value(static_cast<double>(static_cast<long long>(seconds * 10 + 0.5)) / 10);
        json.key("overflow").value(overflowSeen || driverLost > 0);
        // A failure outranks Ctrl+C, so a run stopped by the user that then failed on closing
        // reads as failed.
        json.key("end").value(!failure.empty() ? "failed" : stopped ? "stopped" : "done");
        json.endObject();
        out << json.str();
    } else {
        // The last file is named only when at least one file was written; exactly one file uses
        // the singular word.
        out << "recorded " << totalBytes << " bytes from " << name << " into " << filesWritten.size()
            << (filesWritten.size() == 1 ? " file" : " files") << (filesWritten.empty() ? "" : " (last: ")
            << (filesWritten.empty() ? "" : filesWritten.back()) << (filesWritten.empty() ? "" : ")") << " in "
            << static_cast<long long>(seconds + 0.5) << " s\n";
    }
    out.flush();
    // The summary is printed before the failure checks, so what was captured is reported even when
    // the run fails; a failure is reported ahead of data loss.
    if (!failure.empty()) {
        err << prefix << oneLine(failure) << '\n';
        return kExitFailure;
    }
    // A device overflow or bytes dropped by the driver make the run exit with failure.
    if (overflowSeen || driverLost > 0) {
        err << prefix << "data was lost: the device reported an overflow";
        if (driverLost > 0)
            err << " and the driver dropped " << driverLost << " bytes";
        err << '\n';
        return kExitFailure;
    }
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
