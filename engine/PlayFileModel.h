#pragma once

#include <cstdint>
#include <string>

class CDecodeStream;

namespace zem::engine {

// How the bytes of a play file are organised; the file itself carries no header, the playback
// tab's kind buttons choose. The values are the kind indices of the tab.
enum class StreamFileKind { Dvb = 0, Smpte = 1, Raw = 2, HwTestPackets = 3 };

// What examination made of the selected file: the figures the playback tab shows in its
// "File Information" tree, the bitrates it puts into its edits and the packet size it gives the
// play engine. The model holds no window and no settings; the tab keeps the invalid-file guard and
// binds the two edits to the values here.
class PlayFileModel {
public:
    // Examination reads at most this much from the start of a file...
    static constexpr std::uint64_t kExamineLimit = 10'485'760;
    // ...and this much from its end for the partial packet there.
    static constexpr std::uint64_t kTailWindow = 1'048'576;
    // Files below this size may not loop.
    static constexpr std::uint64_t kLoopMinimumSize = 1'048'576;
    // The bitrate a file that cannot be read gets, and the largest default.
    static constexpr double kFallbackBitrate = 40'000'000;
    static constexpr double kSmpteBitrate = 270'000'000;

    static constexpr const char* kLoopRefusedText = "File looping not allowed at files smaller the 1MB";

    // The bitrate of a transport stream without clock references, by its size.
    static double defaultBitrate(std::uint64_t size);

    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }
    // The file's name and extension, as shown above the trees and as the tree's root.
    const std::string& fileNameText() const { return m_fileNameText; }

    // Examines the file as a transport stream through decoder, whose PID and program trees must
    // already be set: resets its stream and both lists, feeds it up to kExamineLimit bytes with the
    // block protocol, and renders both lists. Returns the valid flag.
    bool examineTransportStream(CDecodeStream& decoder);

    // Examines the file as SMPTE (serial digital video) or raw bytes: only its size and play time.
    bool examineRawFile(StreamFileKind kind);

    // Forgets the examined file (no file chosen).
    void clear();

    StreamFileKind kind() const { return m_kind; }
    // An examination has run since the path was set.
    bool isExamined() const { return m_examined; }
    bool isValid() const { return m_valid; }
    // errno of the open or read that made the file invalid, 0 otherwise.
    int errorCode() const { return m_errorCode; }

    std::uint64_t size() const { return m_size; }
    int packetSize() const { return m_packetSize; }
    std::uint64_t beforeFirstPacket() const { return m_beforeFirst; }
    std::uint64_t afterLastPacket() const { return m_afterLast; }
    std::uint64_t packetCount() const { return m_packetCount; }
    bool hasTimeStamp() const { return m_hasTimeStamp; }
    // What the clock references gave; 0 when the file has none.
    double measuredBitrate() const { return m_measuredBitrate; }
    // The measured bitrate, or the size-based default when there was none.
    double fileBitrate() const { return m_fileBitrate; }
    std::int64_t playTimeMs() const { return m_playTimeMs; }
    std::int64_t streamTimeMs() const { return m_streamTimeMs; }
    // How long the whole stream plays at the bitrates the edits hold now, for the status line: a
    // transport stream's packets at the file bitrate, SMPTE data at 270 Mbit/s, raw data at the
    // output bitrate; kNoStreamTime when that bitrate is 0.
    std::int64_t streamTimeAtEditsMs() const;
    static constexpr std::int64_t kNoStreamTime = 2'147'483'647;
    bool isLoopAllowed() const { return m_loopAllowed; }

    // The tab's "&File:" and "&Out:" edits. Examination sets the file edit to the file bitrate and
    // raises the output edit to it; a raw file's play time is computed from the output edit.
    unsigned fileBitrateEdit() const { return m_fileBitrateEdit; }
    unsigned outputBitrateEdit() const { return m_outputBitrateEdit; }
    void setFileBitrateEdit(unsigned bitrate) { m_fileBitrateEdit = bitrate; }
    void setOutputBitrateEdit(unsigned bitrate) { m_outputBitrateEdit = bitrate; }

private:
    void resetFigures(StreamFileKind kind);
    bool markInvalid(int errorCode);
    void computeTimes();
    // For a time-stamped file: moves the first and last packet's edges to where its units begin,
    // when the stamps stand in front of their packets.
    void countStampedUnits(int transportPacketLength);

    std::string m_path;
    std::string m_fileNameText;
    StreamFileKind m_kind = StreamFileKind::Dvb;
    bool m_examined = false;
    bool m_valid = false;
    int m_errorCode = 0;

    std::uint64_t m_size = 0;
    int m_packetSize = 0;
    std::uint64_t m_beforeFirst = 0;
    std::uint64_t m_afterLast = 0;
    std::uint64_t m_packetCount = 0;
    bool m_hasTimeStamp = false;
    double m_measuredBitrate = 0;
    double m_fileBitrate = 0;
    std::int64_t m_playTimeMs = 0;
    std::int64_t m_streamTimeMs = 0;
    bool m_loopAllowed = false;

    unsigned m_fileBitrateEdit = 0;
    unsigned m_outputBitrateEdit = 0;
};

}  // namespace zem::engine
