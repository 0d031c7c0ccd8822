#include "zemctl/RegsCommand.h"

#include "engine/RegisterLines.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/Registers.h"

#include <algorithm>

namespace zemctl {

namespace {

std::string describe(const BoardEntry& entry)
{
    std::string text = "board " + std::to_string(entry.number) + " (" + entry.displayName;
    if (!entry.position.empty())
        text += ", " + entry.position;
    return text + ")";
}

// The claim on the store's entries of a board, given back however the command ends.
class BoardClaim {
public:
    BoardClaim(CQvDeviceList& list, const _SBoardOpenParams& params) : m_list(list), m_params(params) {}
    ~BoardClaim()
    {
        if (m_claimed)
            m_list.SetBoardUsed(&m_params, FALSE);
    }
    BoardClaim(const BoardClaim&) = delete;
    BoardClaim& operator=(const BoardClaim&) = delete;

    bool take()
    {
        m_claimed = m_list.SetBoardUsed(&m_params, TRUE) != FALSE;
        return m_claimed;
    }

private:
    CQvDeviceList& m_list;
    _SBoardOpenParams m_params;
    bool m_claimed = false;
};

// A board from the manager, returned to it at scope end.
class BoardLease {
public:
    explicit BoardLease(_SBoardOpenParams params) : m_board(CQvBoardManager::Instance()->GetBoard(&params)) {}
    ~BoardLease()
    {
        if (m_board)
            CQvBoardManager::Instance()->ReleaseBoard(m_board);
    }
    BoardLease(const BoardLease&) = delete;
    BoardLease& operator=(const BoardLease&) = delete;

    CQVBoard* get() const { return m_board; }

private:
    CQVBoard* m_board;
};

}  // namespace

BoardChoice RegsCommand::choose(const std::vector<BoardEntry>& entries, std::optional<int> requested)
{
    BoardChoice choice;
    if (requested) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const BoardEntry& e) { return e.number == *requested; });
        if (found == entries.end()) {
            choice.error = entries.empty() ? "there is no board " + std::to_string(*requested) + ": no boards were found"
                                           : "there is no board " + std::to_string(*requested) + ": the boards are 0 to " +
                                                 std::to_string(entries.back().number) + " ('zemctl boards' lists them)";
            return choice;
        }
        choice.entry = *found;
        return choice;
    }
    const auto free = std::find_if(entries.begin(), entries.end(), [](const BoardEntry& e) { return !e.inUse; });
    if (free != entries.end())
        choice.entry = *free;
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

    _SBoardOpenParams params{nullptr, -1};
    std::string name = "the demo board";
    if (choice.entry) {
        params = choice.entry->params;
        name = describe(*choice.entry);
    }

    BoardClaim claim(list, params);
    if (choice.entry && !claim.take()) {
        std::uint32_t owner = 0;
        if (!list.CheckBoard(&params)) {
            err << "zemctl: " << name << " is gone\n";
        } else if (list.GetBoardProcessID(&params, &owner) && owner != 0) {
            err << "zemctl: " << name << " is in use by process " << owner << '\n';
        } else {
            err << "zemctl: " << name << " cannot be claimed\n";
        }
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
        lines = zem::engine::RegisterLines::of(registers.Registry());
    }
    out << "Registers of " << name << ":\n";
    for (const std::string& line : lines)
        out << line << '\n';
    out.flush();
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
