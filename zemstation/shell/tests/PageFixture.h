#pragma once

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <QFile>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <gtest/gtest.h>

namespace zem::pages::test {

// A page on its own, on the demo board, the board the station uses when no device is present.
// Every test starts with an empty settings file, so that each sees the defaults unless it writes
// values first.
class PageTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(core::StationSettings().fileName());
        core::SetCurrentBoard(nullptr);
    }
    void TearDown() override
    {
        core::releaseCurrentBoard();
        QFile::remove(core::StationSettings().fileName());
    }
};

// Makes the first board of the driver's list that is not the demo board the current board, as the
// station does when it finds one. The params point into `devices`, which must outlive their use.
inline ::testing::AssertionResult makeFirstBoardCurrent(CQvDeviceList& devices)
{
    CQvBoardManager::Instance()->GetDeviceList(devices);
    _SBoardOpenParams params{nullptr, -1};
    for (BOOL more = devices.GetFirstBoard(&params); more; more = devices.GetNextBoard(&params)) {
        if (params.path != nullptr) {
            core::SetCurrentBoard(&params);
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the emulated board is not listed";
}

// Items of a tree at every level: how far the decoder has filled it.
inline int itemCount(QTreeWidget& tree)
{
    int count = 0;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        ++count;
    return count;
}

template <typename Widget = QWidget> Widget* control(QWidget& page, int id)
{
    return page.findChild<Widget*>(core::controlName(id));
}

}  // namespace zem::pages::test
