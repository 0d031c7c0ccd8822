/*
 * Copies a transport-stream file into an output file through FilePassLoop, with looping on and the
 * pass limit from the options. The steps run in a fixed order: refuse an OUT that is IN, examine
 * IN so the shared decoder learns its packet size, open the sink, apply the play-start settings,
 * open IN in the loop and run it. Each failure prints one zemctl line to err and returns
 * kExitUsage or kExitFailure; success prints the pass count and bytes written to out.
 */
#include "zemctl/LoopCommand.h"

#include "zemctl/AdaptationSettings.h"
#include "zemctl/FileSink.h"
#include "zemctl/TextTree.h"

#include "engine/DecoderWithTrees.h"
#include "engine/PlayFileModel.h"

#include <cstring>
#include <sys/stat.h>

namespace zemctl {

using zem::engine::FilePassLoop;
using zem::engine::PassSettings;
using zem::engine::PlayFileModel;

namespace {

bool sameFile(const std::string& a, const std::string& b)
{
    // Device and inode match the same file under different paths or links; if either stat fails,
    // as when OUT does not exist yet, the two count as different.
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

PassSettings LoopCommand::settingsFor(const LoopOptions& options)
{
    return adaptationSettings(options, options.bitrate);
}

int LoopCommand::run(std::ostream& out, std::ostream& err) const
{
    const std::string& input = m_options.input;
    const std::string& output = m_options.output;
    // The check comes before the sink opens, because opening OUT truncates it and would empty IN
    // if they were one file.
    if (sameFile(input, output)) {
        err << "zemctl: loop: IN and OUT are the same file\n" << CommandLine::usage();
        return kExitUsage;
    }

    // The examination gives the decoder the file's packet size before the play starts, as opening
    // the file in the playback tab does; packet-mode error insertion counts in packets of it.
    zem::engine::DecoderWithTrees<TextTree> analysis;
    PlayFileModel model;
    model.setPath(input);
    if (!model.examineTransportStream(analysis.decoder)) {
        err << "zemctl: cannot read " << input << ": " << std::strerror(model.errorCode()) << '\n';
        return kExitFailure;
    }
    if (model.packetSize() == 0) {
        err << "zemctl: " << input << ": no transport stream found (no sync bytes at 188, 192, 204 or 208 byte spacing)\n";
        return kExitFailure;
    }
    // Time-stamped packets are only noted, not refused.
    if (model.hasTimeStamp())
        err << "zemctl: note: " << input << " has " << model.packetSize()
            << "-byte time-stamped packets; the time stamps are passed through unchanged\n";

    FileSink sink;
    if (const int error = sink.open(output)) {
        err << "zemctl: cannot write " << output << ": " << std::strerror(error) << '\n';
        return kExitFailure;
    }

    // The loop uses the decoder the examination filled, so the packet size found above carries
    // into the passes; the play-start settings go onto that decoder before IN is opened and run.
    FilePassLoop loop(analysis.decoder, sink);
    FilePassLoop::applyPlayStart(analysis.decoder, settingsFor(m_options));
    if (const int error = loop.open(input)) {
        err << "zemctl: cannot read " << input << ": " << std::strerror(error) << '\n';
        return kExitFailure;
    }
    loop.setLoop(true);
    loop.setPassLimit(m_options.passes);
    const FilePassLoop::Result result = loop.run();
    // The sink closes before the result is judged, so a late write error from close is known; an
    // error ending the run is still reported first.
    const int closeError = sink.close();

    // Only EndOfRange and PassLimit count as success; NotOpen and Stopped mean the passes ended
    // early without a read or write error to name.
    switch (result.end) {
    case FilePassLoop::End::ReadError:
        err << "zemctl: reading " << input << " failed: " << std::strerror(result.errorCode) << '\n';
        return kExitFailure;
    case FilePassLoop::End::FileShrank:
        err << "zemctl: " << input << " got shorter while it was read\n";
        return kExitFailure;
    case FilePassLoop::End::SinkRefused:
        err << "zemctl: writing " << output << " failed: " << std::strerror(sink.lastError()) << '\n';
        return kExitFailure;
    case FilePassLoop::End::NotOpen:
    case FilePassLoop::End::Stopped:
        err << "zemctl: loop: the passes were cut short\n";
        return kExitFailure;
    case FilePassLoop::End::EndOfRange:
    case FilePassLoop::End::PassLimit:
        break;
    }
    if (closeError != 0) {
        err << "zemctl: writing " << output << " failed: " << std::strerror(closeError) << '\n';
        return kExitFailure;
    }
    // Example: one pass prints "1 pass, " followed by the byte count; any other count says
    // "passes".
    out << result.passes << (result.passes == 1 ? " pass, " : " passes, ") << sink.bytesWritten() << " bytes written to "
        << output << '\n';
    return kExitOk;
}

}  // namespace zemctl
