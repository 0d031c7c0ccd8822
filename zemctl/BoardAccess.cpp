/*
 * Names a listed board for messages, and ties a device-list claim and a board lent by the manager
 * to a scope, so that each destructor gives its resource back.
 */
#include "zemctl/BoardAccess.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

namespace zemctl {

std::string describeBoard(const BoardEntry& entry)
{
    std::string text = "board " + std::to_string(entry.number) + " (" + entry.displayName;
    if (!entry.position.empty())
        text += ", " + entry.position;
    return text + ")";
}

BoardClaim::~BoardClaim()
{
    // Only a claim that take() actually got is given back, so a failed or untried claim leaves the
    // store's entry as it is.
    if (m_claimed)
        m_list.SetBoardUsed(&m_params, FALSE);
}

bool BoardClaim::take()
{
    m_claimed = m_list.SetBoardUsed(&m_params, TRUE) != FALSE;
    return m_claimed;
}

std::string BoardClaim::refusal(const std::string& name) const
{
    std::uint32_t owner = 0;
    // The checks run in order: an entry the list no longer knows is reported as gone before its
    // owner is asked, and an owner id of 0 falls through to the plain refusal.
    if (!m_list.CheckBoard(&m_params))
        return name + " is gone";
    if (m_list.GetBoardProcessID(&m_params, &owner) && owner != 0)
        return name + " is in use by process " + std::to_string(owner);
    return name + " cannot be claimed";
}

BoardLease::BoardLease(_SBoardOpenParams params) : m_board(CQvBoardManager::Instance()->GetBoard(&params)) {}

BoardLease::~BoardLease()
{
    if (m_board)
        CQvBoardManager::Instance()->ReleaseBoard(m_board);
}

}  // namespace zemctl
