/*
 * Draws one node per known PID under a "Pid list" root and updates the items in place on each
 * call. setTree must run first: it creates the root and drops the item handles kept for any
 * earlier tree. render then walks the list's known PIDs and keeps each PID's item handles in
 * m_positions. Through setOrAppend it rewrites items that already exist and appends the ones still
 * missing. Numbers are turned into text by scaleValue.
 */
#include "streamlens/PidTreeRenderer.h"

#include "streamlens/PidList.h"
#include "streamlens/TreeLines.h"

#include <cmath>
#include <cstdio>

namespace streamlens {

namespace {

// snprintf truncates into the 128-byte buffer, so any result longer than 127 characters is cut
// rather than overflowing.
std::string format(const char* fmt, auto... args)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

void PidTreeRenderer::setTree(CTreeCtrl* tree)
{
    // Handles of another tree mean nothing in this one.
    m_positions.clear();
    // With a null tree the root stays kNoTreeItem, and render then draws nothing.
    m_root = tree ? tree->insertItem(kNoTreeItem, "Pid list") : kNoTreeItem;
}

void PidTreeRenderer::render(CTreeCtrl* tree, const CPID_List& list)
{
    if (!tree || m_root == kNoTreeItem)
        return;
    list.forEachKnownPid([&](int pid) {
        const CPidInfo& info = list.getPidInfo(pid);
        // The handles persist between calls, so a PID's lines are rewritten rather than inserted
        // twice.
        CPidListTreePosition& pos = m_positions.at(pid);
        const double bitrate = info.GetBitrate();
        const std::string nodeText =
            format("%i %s (%sb/s)", pid, info.GetStreamDescriptor().c_str(), scaleValue(bitrate, 0).c_str());
        setOrAppend(tree, m_root, pos.node, nodeText);

        setOrAppend(tree, pos.node, pos.bitrateLine,
                    bitrate > 0 ? format("Bitrate : %s b/s", scaleValue(bitrate, 1).c_str()) : "invallid bitrate");
        const double pcrRate = info.GetPCRRate();
        setOrAppend(tree, pos.node, pos.pcrLine, pcrRate > 0 ? format("PCR : %.02f pcr/s", pcrRate) : "no pcr");
        setOrAppend(tree, pos.node, pos.scrambleLine, info.GetScramble() != 0 ? "Scrambled" : "Not scrambled");
        const std::string infoText = info.GetInfoString();
        // The conditional lines appear only once their value is non-empty or non-zero. Nothing
        // here deletes a line, so when a count falls back to zero its line keeps the text it last
        // had.
        if (!infoText.empty())
            setOrAppend(tree, pos.node, pos.infoLine, infoText);
        if (const std::uint32_t n = info.GetErrorFlagCnt())
            setOrAppend(tree, pos.node, pos.errorFlagLine, format("Error Flag Count : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.GetContErrorCnt())
            setOrAppend(tree, pos.node, pos.continuityLine, format("Continuity Error : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.GetCRCErrorCnt())
            setOrAppend(tree, pos.node, pos.crcLine, format("CRC Error : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.bitrateFailureCount())
            setOrAppend(tree, pos.node, pos.bitrateFailureLine, format("Bitrate Failures : %d", static_cast<int>(n)));
    });
    tree->expand(m_root);
}

std::string PidTreeRenderer::scaleValue(double value, int option)
{
    if (option == 0) {
        static const char* const kSuffix[] = {"", "K", "M", "G"};
        int divisions = 0;
        // The strict comparison leaves exact powers of a thousand unscaled. For example, 1500000
        // becomes 1500 and then 1.5, giving "1.50 M", while 1000 stays "1000.00 ".
        while (divisions < 3 && value / 1000 > 1) {
            value /= 1000;
            ++divisions;
        }
        return format("%.02f %s", value, kSuffix[divisions]);
    }
    if (option == 1) {
        // Zero, negative, NaN and infinite values all give "0.00".
        if (!(value > 0) || !std::isfinite(value))
            return "0.00";
        const double whole = std::floor(value);
        // For example, 1234567.891 yields ",89". The loop adds ".567" and then ".234", and the
        // result is "1.234.567,89". Because the test is > 1000, exactly 1000 prints as "1000,00".
        std::string text = format(",%02i", static_cast<int>((value - whole) * 100));
        auto integer = static_cast<long>(whole);
        while (integer > 1000) {
            text = format(".%03li", integer % 1000) + text;
            integer /= 1000;
        }
        return format("%li", integer) + text;
    }
    return "Invallid Option";
}

}  // namespace streamlens
