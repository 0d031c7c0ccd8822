// The firmware messages after start: which FPGA images are named, and the controller's message.

#include "qvapi/Board.h"

#include "zemstation/shell/VersionMessages.h"

#include <gtest/gtest.h>

#include <set>

namespace zem::shell {
namespace {

// A board without a device whose update checks answer as a test says.
class UpdateCheckBoard final : public CQVBoard {
public:
    // images is the count the board reports for FpgaUpdateGetNum, and outdated lists the image
    // indexes whose check reports them as not up to date; indexes at or past images are never
    // asked about in the last table case.
    UpdateCheckBoard(int images, std::set<int> outdated, bool controllerOutdated, bool checksWork = true)
        : CQVBoard(nullptr, nullptr), m_images(images), m_outdated(std::move(outdated)),
          m_controllerOutdated(controllerOutdated), m_checksWork(checksWork)
    {
    }

    int FpgaUpdateGetNum() override { return m_images; }
    BOOL FpgaUpdateCheckVersion(int image, BOOL* upToDate) override
    {
        *upToDate = m_outdated.count(image) ? FALSE : TRUE;
        // The up-to-date flag is written even when the call returns failure, so the last case
        // shows that a failed check hides an image already marked outdated.
        return m_checksWork ? 1 : 0;
    }
    BOOL SAFirmUpdateCheckVersion(BOOL* upToDate) override
    {
        *upToDate = m_controllerOutdated ? FALSE : TRUE;
        return m_checksWork ? 1 : 0;
    }

private:
    int m_images;
    std::set<int> m_outdated;
    bool m_controllerOutdated;
    bool m_checksWork;
};

// Expected FPGA lines are "FPGA device: " plus the numbers, each followed by a space, then this
// tail.
const QString kFpgaTail =
    QStringLiteral("must be updated. \nGoto the 'Configuration->FPGA Firmware Update' menu to update the FPGA");
const QString kControllerMessage = QStringLiteral(
    "Standalone device must be updated. \nGoto the 'Configuration->Standalone Firmware Update' menu to update the controller");

TEST(VersionMessages, NamesOutdatedImagesFromTwoOnwardWithAndBetweenThem)
{
    struct Case {
        int images;
        std::set<int> outdated;
        bool controller;
        bool checksWork;
        QStringList expected;
    };
    // Each case expects outdated image index n to be named as n + 1: outdated {1, 3} gives "2 and
    // 4". The FPGA line comes before the controller line.
    const Case cases[] = {
        {4, {}, false, true, {}},
        {4, {1, 3}, false, true, {QStringLiteral("FPGA device: 2 and 4 ") + kFpgaTail}},
        {4, {2}, true, true, {QStringLiteral("FPGA device: 3 ") + kFpgaTail, kControllerMessage}},
        // Image 0 is never reported.
        {3, {0}, false, true, {}},
        {1, {0, 1}, true, true, {kControllerMessage}},
        // A check that fails says nothing.
        {4, {1, 2, 3}, true, false, {}},
    };
    for (const Case& c : cases) {
        UpdateCheckBoard board(c.images, c.outdated, c.controller, c.checksWork);
        // The image count is streamed into the failure text because the cases have no names.
        EXPECT_EQ(outdatedFirmwareMessages(board), c.expected) << c.images << " images";
    }
}

} // namespace
} // namespace zem::shell
