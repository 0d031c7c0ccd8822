#pragma once

#include "zemstation/shell/core/ControlNames.h"
#include "zemstation/shell/core/Settings.h"

#include <QFile>
#include <QWidget>
#include <gtest/gtest.h>

namespace zem::pages::test {

// Starts every test with an empty settings file, so that each sees the defaults unless it writes
// values first.
class PageTest : public testing::Test {
protected:
    void SetUp() override { QFile::remove(shell::StationSettings().fileName()); }
    void TearDown() override { QFile::remove(shell::StationSettings().fileName()); }
};

template <typename Widget = QWidget> Widget* control(QWidget& page, int id)
{
    return page.findChild<Widget*>(shell::controlName(id));
}

}  // namespace zem::pages::test
