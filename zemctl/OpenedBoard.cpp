/*
 * Fills the device list, picks a board from it as PlayCommand::choose does, claims that board only
 * when an entry was picked, and opens it through a lease. The first step that fails returns its
 * one-line reason; an empty string means the board is open.
 */
#include "zemctl/OpenedBoard.h"

#include "qvapi/BoardManager.h"

namespace zemctl {

std::string OpenedBoard::open(const PlayOptions& wish)
{
    CQvBoardManager::Instance()->GetDeviceList(m_list);
    m_choice = PlayCommand::choose(BoardListing::collect(m_list), wish);
    if (!m_choice.error.empty())
        return m_choice.error;
    _SBoardOpenParams params{nullptr, -1};
    if (m_choice.entry) {
        params = m_choice.entry->params;
        m_name = describeBoard(*m_choice.entry);
    }
    m_claim = std::make_unique<BoardClaim>(m_list, params);
    if (m_choice.entry && !m_claim->take())
        return m_claim->refusal(m_name);
    m_lease = std::make_unique<BoardLease>(params);
    if (!m_lease->get())
        return m_name + " cannot be opened";
    return {};
}

}  // namespace zemctl
