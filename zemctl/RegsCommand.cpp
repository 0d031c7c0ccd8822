/*
 * Prints a board's register words. It picks the named board or the first free one, using the demo
 * board when none is found, then claims and opens it. It checks that the FPGA is configured and
 * that the register read left the device enabled, then formats the register record into lines.
 */
#include "zemctl/RegsCommand.h"

#include "zemctl/BoardAccess.h"

#include "engine/RegisterLines.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/Registers.h"

#include <algorithm>

namespace zemctl {

BoardChoice RegsCommand::choose(const std::vector<BoardEntry>& entries, const std::optional<BoardName>& name)
{
    // A name resolves through its own lookup, which may set an error; without one the first free
    // entry is taken, and if none is free the entry stays empty and the demo board is used.
    if (name)
        return name->find(entries);
    BoardChoice choice;
    choice.entry = firstFreeBoard(entries);
    return choice;
}

int RegsCommand::run(std::ostream& out, std::ostream& err) const
{
    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);
    const BoardChoice choice = choose(BoardListing::collect(list), m_options.board);
    if (!choice.error.empty()) {
        err << "zemctl: " << choice.error << '\n';
        return kExitFailure;
    }

    // These parameters open the demo board unless an entry was chosen.
    _SBoardOpenParams params{nullptr, -1};
    std::string name = "the demo board";
    if (choice.entry) {
        params = choice.entry->params;
        name = describeBoard(*choice.entry);
    }

    BoardClaim claim(list, params);
    // The demo board has no entry, so it is not claimed.
    if (choice.entry && !claim.take()) {
        err << "zemctl: " << claim.refusal(name) << '\n';
        return kExitFailure;
    }

    BoardLease lease(params);
    CQVBoard* board = lease.get();
    if (!board) {
        err << "zemctl: " << name << " cannot be opened\n";
        return kExitFailure;
    }
    // Without a configuration the FPGA has no register file to read.
    if (!board->IsUSBFPGAProgrammed()) {
        err << "zemctl: the FPGA of " << name << " is not configured, so it has no registers to read\n";
        return kExitFailure;
    }
    board->GetRegisters();
    // A failed register read disables the device; the record then holds stale words.
    if (!board->GetDeviceEnable()) {
        const char* reason = board->GetLastErrorString();
        err << "zemctl: the registers of " << name << " cannot be read: "
            << (reason ? reason : "the device is disabled") << '\n';
        return kExitFailure;
    }

    std::vector<std::string> lines;
    {
        CQvRegisters registers(board);
        lines = zem::engine::RegisterLines::of(registers.registry());
    }
    out << "Registers of " << name << ":\n";
    for (const std::string& line : lines)
        out << line << '\n';
    out.flush();
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
