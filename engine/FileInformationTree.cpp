/*
 * Builds the File Information tree texts. Small formatting helpers turn numbers into item texts.
 * Each show overload first clears the tree, then adds one root with child items chosen by the
 * model's state, and expands the root. Grouping takes the separator from the caller, so the locale
 * choice stays outside.
 */
#include "engine/FileInformationTree.h"

#include "engine/NetworkSourceModel.h"
#include "engine/PlayFileModel.h"

#include <cstdio>

namespace zem::engine {

namespace {

// Formats into a 128-byte buffer; longer texts are cut short by snprintf.
template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

}  // namespace

std::string FileInformationTree::groupThousands(std::uint64_t value, const std::string& separator)
{
    std::string digits = std::to_string(value);
    const std::size_t length = digits.size();
    // Right to left, so that each insertion leaves the positions still to come where they were.
    for (std::size_t group = 3; group <= 9 && length > group; group += 3)
        digits.insert(length - group, separator);
    return digits;
}

std::string FileInformationTree::bitrateText(double measuredBitrate, const std::string& separator)
{
    // Written as a negated comparison so that NaN and negative values also take the no-PCR text.
    if (!(measuredBitrate > 0))
        return "Bit rate: - (No PCR's)";
    return "Bit rate: " + groupThousands(static_cast<std::uint64_t>(measuredBitrate), separator) + " bps";
}

std::string FileInformationTree::playTimeText(std::int64_t playTimeMs)
{
    // Example: 1234 ms becomes 1.239 and is printed as "1.24".
    return format("Playtime: +/- %.02fsec", static_cast<double>(playTimeMs) / 1000.0 + 0.005);
}

void FileInformationTree::show(const PlayFileModel& model, CTreeCtrl& tree, const std::string& separator)
{
    tree.deleteAllItems();
    // An unexamined model leaves the tree empty, without even a root.
    if (!model.isExamined())
        return;

    if (!model.isValid()) {
        const TreeItem root = tree.insertItem(kNoTreeItem, "Error reading file");
        tree.insertItem(root, "Invallid file");
        tree.expand(root);
        return;
    }

    const TreeItem root = tree.insertItem(kNoTreeItem, model.fileNameText());
    const bool named = !model.fileNameText().empty();
    // Non-DVB files show only their size, or "No file selected" when a name is shown but the size
    // is 0. DVB files lacking a size or packet size say "No data in file". Otherwise the full
    // figures are shown.
    if (model.kind() != StreamFileKind::Dvb) {
        if (model.size() > 0)
            tree.insertItem(root, groupThousands(model.size(), separator) + " bytes");
        else if (named)
            tree.insertItem(root, "No file selected");
    } else if (model.size() == 0 || model.packetSize() == 0) {
        if (named)
            tree.insertItem(root, "No data in file");
    } else {
        tree.insertItem(root, groupThousands(model.size(), separator) + " bytes");
        tree.insertItem(root, playTimeText(model.playTimeMs()));
        tree.insertItem(root, format("Before first packet: %llu", static_cast<unsigned long long>(model.beforeFirstPacket())));
        tree.insertItem(root, format("After last packet: %llu", static_cast<unsigned long long>(model.afterLastPacket())));
        tree.insertItem(root, format("%llu packets", static_cast<unsigned long long>(model.packetCount())));
        tree.insertItem(root, format("Packet size: %d", model.packetSize()));
        tree.insertItem(root, bitrateText(model.measuredBitrate(), separator));
    }
    tree.expand(root);
}

void FileInformationTree::show(const NetworkSourceModel& model, CTreeCtrl& tree, const std::string& separator)
{
    tree.deleteAllItems();
    // The root always names protocol and port. A valid stream with packet size 0 adds no children.
    const TreeItem root =
        tree.insertItem(kNoTreeItem, format("%s - port %i", NetworkSourceModel::protocolName(model.protocol()), model.port()));
    if (!model.isValid()) {
        tree.insertItem(root, "No valid stream detected");
    } else if (model.packetSize() != 0) {
        tree.insertItem(root, format("Packet size: %d", model.packetSize()));
        tree.insertItem(root, bitrateText(model.measuredBitrate(), separator));
    }
    tree.expand(root);
}

}  // namespace zem::engine
