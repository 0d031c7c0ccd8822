// The "Play" page in the station on an emulated board: what depends on the board's own answers.

#include "StationFixture.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/shell/core/CurrentBoard.h"
#include "zemstation/shell/core/NumberedControl.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace zem::shell::test {
namespace {

namespace playIds = zem::playback::ids;

using PlayStation = StationFixture;

// A board with a card slot and no card in it (the emulator's default status word) refuses the
// compact flash output with the page's message; the parallel outputs stay off.
TEST_F(PlayStation, CompactFlashRefusedWithoutACard)
{
    startDriver("70", 1);
    startStation();
    auto* play = m_window->tabs().playbackPage();
    ASSERT_NE(play, nullptr);
    auto* card = play->findChild<QAbstractButton*>(controlName(playIds::kCompactFlash));
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(card->isHidden()) << "the type-70 board shows its card slot";
    ASSERT_TRUE(card->isEnabled());

    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    poll.start(10);
    card->click();
    poll.stop();

    EXPECT_EQ(shown, QStringLiteral("The Compact Flash Card is not inserted"));
    EXPECT_FALSE(card->isChecked());
    EXPECT_FALSE(play->findChild<QAbstractButton*>(controlName(playIds::kParallelLvds))->isChecked());
    BoardLease lease;
    ASSERT_TRUE(lease.valid());
    CQvRegisters registers(lease.board());
    EXPECT_EQ(registers.registry().words[qvapi::kWordPlayConfig] & (1u << 3), 0u);
}

} // namespace
} // namespace zem::shell::test
