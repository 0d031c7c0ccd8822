/*
 * Lists the board entries: it fills a device list from the board manager and collects the entries,
 * then prints them as a table or, with --json, as JSON that also carries each board's driver
 * counters.
 */
#include "zemctl/BoardsCommand.h"

#include "zemctl/BoardListing.h"
#include "zemctl/JsonWriter.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

namespace zemctl {

int BoardsCommand::run(std::ostream& out, std::ostream& err) const
{
    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);
    bool storeMapped = false;
    std::vector<BoardEntry> entries = BoardListing::collect(list, &storeMapped);
    // An unmapped store fails the command, while an empty one prints "No boards found." and
    // succeeds.
    if (!storeMapped) {
        err << "zemctl: the device store cannot be opened, so no boards can be listed\n";
        return kExitFailure;
    }
    if (m_options.json) {
        BoardListing::readDriverCounters(entries);
        JsonWriter json;
        BoardListing::writeJson(entries, json);
        out << json.str();
    } else {
        BoardListing::printText(entries, out);
    }
    out.flush();
    // A failed write to out, seen after the flush, gives kExitFailure.
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
