/*
 * Writes an FPGA flash image or the stand-alone controller's program to a claimed board. run first
 * checks the file: its size, the FPGA flash capacity, or the whole controller HEX file. It then
 * chooses the board as regs does, claims it and opens it through BoardLease. follow runs the
 * library update on a worker while this thread polls state and progress, draws the terminal line
 * and takes stop requests. The furthest phase and the state at the stop, which follow fills in,
 * pick the message once the update has ended.
 */
#include "zemctl/UpdateCommand.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/ControllerUpdate.h"
#include "qvapi/DeviceList.h"
#include "qvapi/FpgaUpdate.h"
#include "zemctl/BoardAccess.h"
#include "zemctl/RegsCommand.h"
#include "zemctl/StopSignals.h"
#include "zemctl/UpdateProgress.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zemctl {

namespace {

using namespace std::chrono_literals;

// How often the state is looked at: often enough to see every phase an update passes through;
// the terminal line is redrawn less often.
constexpr auto kStatePoll = 2ms;
// The terminal line is redrawn about this often, while the state is polled every kStatePoll.
constexpr auto kLinePeriod = 100ms;

// Trailing line breaks and full stops are removed so the text fits inside the parentheses of a
// message; a null text gives an empty reason, which leaves the parentheses out.
std::string lastError(CQVBoard& board)
{
    const char* text = board.GetLastErrorString();
    std::string reason = text ? text : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// Any state not listed, idle included, reads as "starting".
const char* fpgaPhase(_EUpdateStat state)
{
    switch (state) {
    case UPDATE_STAT_WRITING:
        return "writing";
    case UPDATE_STAT_VERIFYING:
        return "verifying";
    case UPDATE_STAT_FINISHED:
        return "finished";
    case UPDATE_STAT_FAILED:
        return "failed";
    default:
        return "starting";
    }
}

// The connected state reads as erasing. The wrong-controller and no-programming-mode states read
// as failed, and any other state as identifying.
const char* controllerPhase(_EUpdateStat state)
{
    switch (state) {
    case UPDATE_STAT_CONNECTED:
        return "erasing";
    case UPDATE_STAT_WRITING:
        return "programming";
    case UPDATE_STAT_VERIFYING:
        return "verifying";
    case UPDATE_STAT_FINISHED:
        return "finished";
    case UPDATE_STAT_FAILED:
    case UPDATE_STAT_WRONG_CONTROLLER:
    case UPDATE_STAT_NO_PROGRAMMING_MODE:
        return "failed";
    default:
        return "identifying";
    }
}

// Runs `update` on a worker while this thread follows the state: the furthest phase reached, the
// terminal line, and Ctrl+C, which `onStop` answers once.
template <typename Update, typename State, typename Progress, typename OnStop>
_EUpdateStat follow(StopSignals& stop, Update update, State state, Progress progress, const std::string& label,
                    const char* (*phase)(_EUpdateStat), OnStop onStop, std::ostream& err, _EUpdateStat& furthest,
                    _EUpdateStat& atStop, bool& stopped)
{
    // Set by the worker after the update returns; it is atomic because this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        update();
        done = true;
    });
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    auto nextLine = std::chrono::steady_clock::now();
    furthest = UPDATE_STAT_IDLE;
    // Idle ranks below every state, and other states rank by their enum value. Only connected,
    // writing and verifying are recorded, so finished or failed never becomes the furthest phase.
    const auto rank = [](_EUpdateStat s) { return s == UPDATE_STAT_IDLE ? -1 : static_cast<int>(s); };
    for (;;) {
        // done is read before the state, so the state seen in the pass that leaves the loop is
        // taken after the update returned.
        const bool finished = done.load();
        const _EUpdateStat now = state();
        if (now == UPDATE_STAT_CONNECTED || now == UPDATE_STAT_WRITING || now == UPDATE_STAT_VERIFYING)
            if (rank(now) > rank(furthest))
                furthest = now;
        if (terminal && std::chrono::steady_clock::now() >= nextLine) {
            err << '\r' << UpdateProgress::line(label + " " + phase(now), progress()) << "\x1b[K" << std::flush;
            // Stepped from the previous due time rather than from now.
            nextLine += kLinePeriod;
        }
        if (finished)
            break;
        // The wait doubles as the poll sleep. Later stop requests are taken and ignored, so onStop
        // runs at most once.
        if (stop.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStatePoll)) && !stopped) {
            stopped = true;
            // The state at the moment of the stop, which stoppedImageState later reads as the
            // phase.
            atStop = state();
            if (terminal)
                err << '\n';
            onStop(atStop);
        }
    }
    // Joined before the final state is read, so the returned state is the one the update ended in.
    worker.join();
    if (terminal)
        err << '\r' << UpdateProgress::line(label + " " + phase(state()), progress()) << "\x1b[K\n" << std::flush;
    return state();
}

} // namespace

// A finished final state wins whatever the phase; otherwise the phase at the stop decides. E.g.
// stopped while writing and ended finished gives "was written and verified".
std::string UpdateCommand::stoppedImageState(_EUpdateStat phase, _EUpdateStat final, int image)
{
    const std::string which = "flash image " + std::to_string(image);
    if (final == UPDATE_STAT_FINISHED)
        return which + " was written and verified before the stop took effect";
    switch (phase) {
    case UPDATE_STAT_WRITING:
        return which + " is left partly written and its stored version unchanged: the board must not boot it " +
               "before it is written again";
    case UPDATE_STAT_VERIFYING:
        return which + " was written but not verified, and its stored version is unchanged: write it again " +
               "before the board boots it";
    default:
        return "nothing was written; " + which + " is unchanged";
    }
}

int UpdateCommand::run(std::ostream& out, std::ostream& err) const
{
    // Before any thread starts, so that Ctrl+C reaches this thread's wait and nothing else.
    StopSignals stop;
    // Prints the message after the program name and gives the failure exit code.
    const auto fail = [&](const std::string& what) {
        err << "zemctl: " << what << '\n';
        return kExitFailure;
    };

    const bool fpga = m_options.target == UpdateOptions::Target::Fpga;
    std::error_code fileError;
    // The error_code overloads keep a missing or unreadable path from throwing.
    if (!std::filesystem::is_regular_file(m_options.file, fileError))
        return fail(m_options.file + " is no readable file; nothing was written");
    // On error this overload returns the largest uintmax_t value, so fileError is checked before
    // the size.
    const std::uintmax_t size = std::filesystem::file_size(m_options.file, fileError);
    if (fileError || size == 0)
        return fail(m_options.file + " is empty; nothing was written");
    if (fpga && size > qvapi::FpgaUpdate::kFlashCapacity)
        return fail(m_options.file + " is larger than an FPGA flash image (" +
                    std::to_string(qvapi::FpgaUpdate::kFlashCapacity) + " bytes); nothing was written");
    if (!fpga) {
        // The whole HEX file is checked before the board is even claimed.
        std::ifstream file(m_options.file, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        qvapi::ControllerImage image;
        std::string error;
        // A failed read of the file is refused as well as a HEX file that makeImage rejects within
        // the 128 * 1024 limit.
        if (!file || !qvapi::ControllerUpdate::makeImage(text.str(), 128 * 1024, image, error))
            return fail(m_options.file + ": " + error + "; nothing was written");
    }

    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);
    const BoardChoice choice = RegsCommand::choose(BoardListing::collect(list), m_options.board);
    // An update needs a real board, so a choice without an entry, the demo board, is refused like
    // an error.
    if (!choice.error.empty() || !choice.entry)
        return fail(choice.error);
    const std::string name = describeBoard(*choice.entry);
    // The claim marks the board as used, as a station does; a refusal names what holds it.
    BoardClaim claim(list, choice.entry->params);
    if (!claim.take())
        return fail(claim.refusal(name));
    BoardLease lease(choice.entry->params);
    CQVBoard* board = lease.get();
    if (!board)
        return fail(name + " cannot be opened");

    _EUpdateStat furthest = UPDATE_STAT_IDLE;
    _EUpdateStat atStop = UPDATE_STAT_IDLE;
    bool stopped = false;

    if (fpga) {
        qvapi::FpgaUpdate update(*board);
        if (update.getNum() == 0)
            return fail(name + " keeps no FPGA images in flash; nothing was written");
        // Messages count images from 1, while setNum takes the option's index from 0.
        const int number = m_options.image + 1;
        update.Reset();
        update.setNum(m_options.image);
        update.setProgFilename(m_options.file);
        BOOL result = FALSE;
        const _EUpdateStat final = follow(
            stop, [&] { result = update.prog(); }, [&] { return update.getStat(); },
            [&] { return update.getProgress(); }, "flash image " + std::to_string(number), fpgaPhase,
            [&](_EUpdateStat) {
                err << "zemctl: stopping the update of flash image " << number << " of " << name << "...\n";
                // progBreak only asks the update to stop; follow keeps polling until the worker
                // returns.
                update.progBreak();
            },
            err, furthest, atStop, stopped);
        // Success needs both the finished state and a true result from prog().
        if (final == UPDATE_STAT_FINISHED && result) {
            out << "Flash image " << number << " of " << name << " written from " << m_options.file
                << " and verified; version "
                << qvapi::FpgaUpdate::currentVersion(choice.entry->deviceType, m_options.image) << " stored.\n";
            out.flush();
            return out ? kExitOk : kExitFailure;
        }
        if (stopped)
            return fail("the update of " + name + " was stopped: " + stoppedImageState(atStop, final, number));
        const std::string reason = lastError(*board);
        std::string state;
        // Without a stop, the furthest phase reached tells how much of the image was touched.
        if (furthest == UPDATE_STAT_VERIFYING)
            state = "flash image " + std::to_string(number) + " did not read back as written";
        else if (furthest == UPDATE_STAT_WRITING)
            state = "writing flash image " + std::to_string(number) + " did not complete; it is left partly written";
        else
            state = "flash image " + std::to_string(number) + " could not be written; nothing was sent";
        return fail(state + (reason.empty() ? "" : " (" + reason + ")") +
                    "; its stored version is unchanged, so the board must not boot it before it is written again");
    }

    qvapi::ControllerUpdate update(*board);
    BOOL upToDate = FALSE;
    // checkVersion failing means the board has no stand-alone controller; nothing has been
    // started.
    if (!update.checkVersion(&upToDate))
        return fail(name + " has no stand-alone controller; nothing was written");
    update.setProgFilename(m_options.file);
    BOOL result = FALSE;
    const _EUpdateStat final = follow(
        stop, [&] { result = update.program(); }, [&] { return update.state(); }, [&] { return update.progress(); },
        "controller", controllerPhase,
        [&](_EUpdateStat) {
            // A stop request is only answered with this text; the worker runs program() to its
            // end.
            err << "zemctl: the controller update cannot be stopped part way: a half-programmed controller does "
                   "not start; it runs to its end\n";
        },
        err, furthest, atStop, stopped);
    if (final == UPDATE_STAT_FINISHED && result) {
        out << "Controller of " << name << " programmed from " << m_options.file << " and verified; version "
            << qvapi::ControllerUpdate::kCurrentVersion << " stored.\n";
        out.flush();
        return out ? kExitOk : kExitFailure;
    }
    const std::string reason = lastError(*board);
    std::string state;
    // The two states that prove nothing was written are checked first; after that the furthest
    // phase tells whether programming had begun.
    if (final == UPDATE_STAT_WRONG_CONTROLLER)
        state = "the controller of " + name + " is not one this update programs; nothing was written";
    else if (final == UPDATE_STAT_NO_PROGRAMMING_MODE)
        state = "the boot loader of " + name + " did not enter programming mode; nothing was written";
    else if (furthest == UPDATE_STAT_WRITING || furthest == UPDATE_STAT_VERIFYING)
        state = "the controller update of " + name + " failed while " + controllerPhase(furthest) +
                ": the controller is left in its boot loader without a complete program, which takes the update "
                "again; its stored version is unchanged";
    else
        state = "the controller update of " + name + " failed before anything was written";
    return fail(state + (reason.empty() ? "" : " (" + reason + ")"));
}

} // namespace zemctl
