/*
 * Builds the info JSON document in a fixed order: file figures from the examination, analysis
 * totals from the full decoder run, the announced and unannounced PID lists, the programs, then
 * the three trees, which serialise themselves. Each writer emits keys into the object its caller
 * already opened, so write opens the outer object first, and writePids and writePrograms can be
 * reused inside any object. When the decoder has no PID or program list, the writers still emit
 * their keys, with empty arrays or zero totals.
 */
#include "zemctl/InfoJson.h"

#include "zemctl/JsonWriter.h"
#include "zemctl/TextTree.h"

#include "streamlens/DecodeStream.h"
#include "engine/PlayFileModel.h"

namespace zemctl {

void InfoJson::writeFile(JsonWriter& json, const zem::engine::PlayFileModel& model)
{
    // Nests under the caller's open object as "file"; these figures come from the model's
    // examination, not from the full-file run that fills "analysis".
    json.key("file").beginObject();
    json.key("path").value(model.path());
    json.key("name").value(model.fileNameText());
    json.key("valid").value(model.isValid());
    json.key("size").value(model.size());
    json.key("packetSize").value(model.packetSize());
    json.key("hasTimeStamp").value(model.hasTimeStamp());
    json.key("beforeFirstPacket").value(model.beforeFirstPacket());
    json.key("afterLastPacket").value(model.afterLastPacket());
    json.key("packets").value(model.packetCount());
    // 0 when the examined part had no two clock references; fileBitrate then holds the default.
    json.key("measuredBitrate").value(model.measuredBitrate());
    json.key("fileBitrate").value(model.fileBitrate());
    json.key("playTimeMs").value(model.playTimeMs());
    json.key("streamTimeMs").value(model.streamTimeMs());
    json.key("loopAllowed").value(model.isLoopAllowed());
    json.endObject();
}

void InfoJson::writeErrorTotals(JsonWriter& json, const CDecodeStream& decoder)
{
    // 64-bit sums over every PID, including ones no table announced; with no PID list all three
    // stay 0.
    std::uint64_t transportErrors = 0;
    std::uint64_t continuityErrors = 0;
    std::uint64_t crcErrors = 0;
    if (const CPID_List* pids = decoder.GetPacketDecoder().getPidList()) {
        for (int pid = 0; pid < kPidCount; ++pid) {
            const CPidInfo& info = pids->getPidInfo(pid);
            transportErrors += info.GetErrorFlagCnt();
            continuityErrors += info.GetContErrorCnt();
            crcErrors += info.GetCRCErrorCnt();
        }
    }
    json.key("transportErrors").value(transportErrors);
    json.key("continuityErrors").value(continuityErrors);
    json.key("crcErrors").value(crcErrors);
}

void InfoJson::writePid(JsonWriter& json, const CPID_List& pids, int pid)
{
    const CPidInfo& info = pids.getPidInfo(pid);
    json.beginObject();
    json.key("pid").value(pid);
    json.key("descriptor").value(info.GetStreamDescriptor());
    json.key("packets").value(info.GetPacketCount());
    json.key("bitrate").value(info.GetBitrate());
    json.key("pcrPackets").value(info.GetPcrPacketCount());
    json.key("pcrRate").value(info.GetPCRRate());
    json.key("transportErrors").value(info.GetErrorFlagCnt());
    json.key("continuityErrors").value(info.GetContErrorCnt());
    json.key("crcErrors").value(info.GetCRCErrorCnt());
    json.key("scrambling").value(info.GetScramble());
    json.key("streamType").value(info.GetStreamType());
    json.key("streamId").value(info.GetStreamId());
    json.key("language").value(info.GetStreamIso639Language());
    // Anything other than teletext or AC-3 private data becomes an empty string, so the key is
    // always present.
    const PID_Type privateData = pids.IsPIDAC3Teletext(pid);
    json.key("privateData").value(privateData == PID_TYPE_TELETEXT ? "teletext" : privateData == PID_TYPE_AC3 ? "ac3" : "");
    json.key("info").value(info.GetInfoString());
    // Comparing each flag with 0 writes it as JSON true or false rather than a number.
    json.key("isPcr").value(pids.IsPCR(pid) != 0);
    json.key("isPmt").value(pids.IsPMT(pid) != 0);
    json.key("carriesSections").value(pids.IsSI(pid) != 0);
    json.endObject();
}

void InfoJson::writePids(JsonWriter& json, const CDecodeStream& decoder)
{
    const CPID_List* pids = decoder.GetPacketDecoder().getPidList();
    // The PIDs the PID tree shows: those the tables made known.
    json.key("pids").beginArray();
    // The pids check in the loop condition leaves both arrays empty, not absent, when the decoder
    // has no PID list.
    for (int pid = 0; pids && pid < kPidCount; ++pid)
        if (pids->IsKnownPID(pid))
            writePid(json, *pids, pid);
    json.endArray();
    // PIDs no table announced that still carried packets (or errors): the tree leaves them out,
    // and their counters would otherwise be hidden.
    json.key("unannouncedPids").beginArray();
    for (int pid = 0; pids && pid < kPidCount; ++pid) {
        const CPidInfo& info = pids->getPidInfo(pid);
        // Example: a PID no table announced with zero packets but one continuity error still lands
        // in "unannouncedPids"; one with all four counters at 0 is left out.
        if (!pids->IsKnownPID(pid) &&
            (info.GetPacketCount() > 0 || info.GetErrorFlagCnt() > 0 || info.GetContErrorCnt() > 0 || info.GetCRCErrorCnt() > 0))
            writePid(json, *pids, pid);
    }
    json.endArray();
}

void InfoJson::writePrograms(JsonWriter& json, const CDecodeStream& decoder)
{
    json.key("programs").beginArray();
    const CProgram_List* programs = decoder.GetPacketDecoder().getProgramList();
    const CPID_List* pids = decoder.GetPacketDecoder().getPidList();
    if (programs) {
        // Each program comes from the program list's snapshot; its stream PIDs are then looked up
        // in the PID list for type, language and bitrate.
        for (const ProgramSnapshot& program : programs->getSnapshot()) {
            json.beginObject();
            json.key("number").value(program.programNumber);
            json.key("pmtPid").value(program.pmtPid);
            json.key("hasService").value(program.hasService != 0);
            json.key("serviceName").value(program.serviceName);
            json.key("provider").value(program.providerName);
            json.key("serviceType").value(program.serviceType);
            json.key("streams").beginArray();
            for (int pid : program.streamPids) {
                json.beginObject();
                json.key("pid").value(pid);
                // A stream PID outside 0 to kPidCount-1, or a missing PID list, leaves the object
                // with only "pid", so getPidInfo never gets an out-of-range index.
                if (pids && pid >= 0 && pid < kPidCount) {
                    const CPidInfo& info = pids->getPidInfo(pid);
                    json.key("streamType").value(info.GetStreamType());
                    // typeText is the program list's text for the numeric stream type, so readers
                    // need not map the codes themselves.
                    json.key("typeText").value(CProgram_List::streamTypeText(info.GetStreamType()));
                    json.key("language").value(info.GetStreamIso639Language());
                    json.key("bitrate").value(info.GetBitrate());
                }
                json.endObject();
            }
            json.endArray();
            json.endObject();
        }
    }
    json.endArray();
}

void InfoJson::write(JsonWriter& json, const zem::engine::PlayFileModel& model, const CDecodeStream& decoder,
                     const zem::engine::FileAnalysisRun::Result& run, const Trees& trees)
{
    json.beginObject();
    writeFile(json, model);

    json.key("analysis").beginObject();
    json.key("bytes").value(run.bytesRead);
    const CPID_List* pids = decoder.GetPacketDecoder().getPidList();
    // The total packet count comes from the PID list's own counter; without a list it is 0.
    json.key("packets").value(pids ? pids->getTotalPcktCount() : 0);
    json.key("bitrate").value(decoder.GetBitRate());
    json.key("referencePid").value(decoder.FoundPCR());
    json.key("syncLoss").value(run.syncLosses);
    writeErrorTotals(json, decoder);
    json.endObject();

    writePids(json, decoder);
    writePrograms(json, decoder);

    json.key("trees").beginObject();
    // Each tree writes its own value right after the key, which the writer expects because key
    // leaves it waiting for a value.
    json.key("fileInformation");
    trees.fileInformation.writeJson(json);
    json.key("pids");
    trees.pids.writeJson(json);
    json.key("programs");
    trees.programs.writeJson(json);
    json.endObject();

    json.endObject();
}

}  // namespace zemctl
