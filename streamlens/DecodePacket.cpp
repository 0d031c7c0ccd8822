/*
 * Runs the per-packet analysis of a transport stream and owns the PID list and program list it
 * fills. Decode counts each packet, reads a PCR from the adaptation field, hands SI payloads to
 * the section assembler and PES starts to the PES step, and then checks continuity. Each complete
 * section comes back through dispatchSection, which picks a handler by PID and checks the CRC. The
 * program list keeps a pointer to the PID list, so every rebuild detaches it before the PID list
 * is destroyed and attaches the new one afterwards.
 */
#include "streamlens/DecodePacket.h"

#include "streamlens/Base/ByteReader.h"
#include "streamlens/Crc32.h"
#include "streamlens/Decoders/Descriptor.h"
#include "streamlens/Decoders/dvb_desc_service.h"
#include "streamlens/Decoders/mpeg_desc_iso_639_language.h"
#include "streamlens/Decoders/mpeg_header_pes.h"
#include "streamlens/DvbTime.h"
#include "streamlens/Base/Trace.h"

#include <algorithm>
#include <ctime>

using streamlens::ByteReader;
using streamlens::TsHeaderView;

namespace {

constexpr int kSectionHeader = 3;  // table_id and the two bytes carrying section_length
constexpr int kCrcBytes = 4;
// PTS and DTS are 33 bits wide, so an added offset wraps modulo 2^33: 2^33 - 1 plus an offset of 2
// is written as 1.
constexpr std::uint64_t kTimestampMask = (1ull << 33) - 1;

// PIDs of the SI tables with a fixed PID.
constexpr int kPatPid = 0;
constexpr int kCatPid = 1;
constexpr int kNitPid = 16;
constexpr int kSdtPid = 17;
constexpr int kEitPid = 18;
constexpr int kRstPid = 19;
constexpr int kTdtPid = 20;
constexpr int kMipPid = 21;

// table_id values the decoder acts on.
constexpr std::uint8_t kPatTable = 0x00;
constexpr std::uint8_t kCatTable = 0x01;
constexpr std::uint8_t kPmtTable = 0x02;
constexpr std::uint8_t kSdtActualTable = 0x42;
constexpr std::uint8_t kSdtOtherTable = 0x46;
constexpr std::uint8_t kTdtTable = 0x70;
constexpr std::uint8_t kTotTable = 0x73;

constexpr std::uint8_t kTeletextTag = 0x56;
constexpr std::uint8_t kAc3Tag = 0x6A;
constexpr int kPrivateDataStreamType = 6;

// The fixed SI PIDs take precedence over any flag. After them the flags are tried in the order
// PMT, PCR, known, so a PID flagged both as PMT and as PCR reports Pmt.
StreamDescriptorKind classify(int pid, std::uint32_t flags)
{
    switch (pid) {
    case kPatPid:
        return StreamDescriptorKind::Pat;
    case kCatPid:
        return StreamDescriptorKind::Cat;
    case kNitPid:
        return StreamDescriptorKind::Nit;
    case kSdtPid:
        return StreamDescriptorKind::Sdt;
    case kEitPid:
        return StreamDescriptorKind::Eit;
    case kRstPid:
        return StreamDescriptorKind::Rst;
    case kTdtPid:
        return StreamDescriptorKind::TotTdt;
    case kMipPid:
        return StreamDescriptorKind::Mip;
    case kNullPid:
        return StreamDescriptorKind::Stuffing;
    default:
        break;
    }
    if (flags & kPidFlagPmt)
        return StreamDescriptorKind::Pmt;
    if (flags & kPidFlagPcr)
        return StreamDescriptorKind::Pcr;
    if (flags & kPidFlagKnown)
        return StreamDescriptorKind::Program;
    return StreamDescriptorKind::UnknownPid;
}

std::int64_t systemTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

CDecodePacket::CDecodePacket() = default;
CDecodePacket::~CDecodePacket() = default;

// The new list gets the current PID tree and restamp bitrate. The program list is then pointed at
// it, or at null when allocation gave no list.
void CDecodePacket::newPidList()
{
    m_pidList.reset(STREAMLENS_NEW(CPID_List));
    if (m_pidList) {
        m_pidList->SetPidTree(m_pidTree);
        m_pidList->SetRestampBitrate(m_restampBitrate);
    }
    if (m_programList)
        m_programList->setPidList(m_pidList.get());
}

// Takes whatever PID list pointer is current at this moment. On a refused allocation m_programList
// stays empty, and every user in this class checks for that.
void CDecodePacket::newProgramList()
{
    m_programList.reset(new (std::nothrow) CProgram_List(m_pidList.get()));
    if (!m_programList) {
        streamlens::traceAllocationFailure(__FILE__, __LINE__, "allocation refused");
        return;
    }
    m_programList->setTree(m_programTree);
}

void CDecodePacket::dropPidList()
{
    // The program list reads the PID list while it renders: it lets go of the list (waiting for a
    // rendering in progress) before the list is destroyed.
    if (m_programList)
        m_programList->setPidList(nullptr);
    m_pidList.reset();
}

void CDecodePacket::SetPidTree(CTreeCtrl* tree)
{
    m_pidTree = tree;
    dropPidList();
    newPidList();
}

void CDecodePacket::SetProgTree(CTreeCtrl* tree)
{
    m_programTree = tree;
    m_programList.reset();
    newProgramList();
}

// Nonzero flags choose which lists to clear. The PID list is rebuilt first, so a program list
// rebuilt in the same call starts out with the new PID list.
void CDecodePacket::ResetListData(int prog, int pid)
{
    if (pid) {
        dropPidList();
        if (m_pidTree)
            m_pidTree->deleteAllItems();
        newPidList();
    }
    if (prog) {
        m_programList.reset();
        if (m_programTree)
            m_programTree->deleteAllItems();
        newProgramList();
    }
}

void CDecodePacket::UpdateDisplay(int prog, int pid)
{
    if (pid && m_pidList)
        m_pidList->UpdateTreeCtrl(m_pidTree);
    if (prog && m_programList && m_programTree)
        m_programList->UpdateDisplay(m_programTree);
}

void CDecodePacket::SetPacketSize(int size)
{
    m_packetSize = size;
    if (m_pidList)
        m_pidList->SetPacketSize(size);
}

// The PTS offset is advanced by the add already stored in the PTS/DTS info, and only after that
// are the bitrate variables cleared.
void CDecodePacket::SetLoop()
{
    if (!m_pidList)
        return;
    m_pidList->SetRestampBitrate(m_restampBitrate);
    const std::int64_t add = m_pidList->getPtsDtsInfo().GetAddPTSDTSOffset();
    m_pidList->CalculatePTSOffset(add);
    m_pidList->ClearBitrateVariables();
}

void CDecodePacket::Decode(CTSPacket* packet)
{
    if (!m_pidList)
        return;
    CPID_List& list = *m_pidList;
    std::uint8_t* p = packet->getStart();
    const TsHeaderView header(p);
    const int pid = header.pid();

    // Every packet is counted and classified first. This includes packets with a transport error
    // or a missing sync byte, which are then parsed no further.
    CPID_List::PidRecord& record = list.countPacket(pid);
    CPidInfo& info = record.info;
    info.SetScramble(static_cast<unsigned>(header.scrambling()));
    if (header.transportError())
        list.IncErrorFlagCount(pid);
    info.setStreamDescriptorKind(classify(pid, record.flags));

    if (!header.transportError() && p[0] == kSyncByte) {
        // Caps parsing at the transport packet length, so bytes that follow it in a longer packet
        // are never read as adaptation field or payload.
        const int packetLength = std::min(packet->getLength(), kTsPacketLength);
        int payloadStart = 4;
        bool payload = header.hasPayload();
        if (header.hasAdaptationField()) {
            const int fieldLength = p[4];
            // A length that leaves no room in the packet means neither the field nor a payload can be trusted.
            const int maxFieldLength = payload ? packetLength - 6 : packetLength - 5;
            // For a 188-byte packet with a payload, the field may be up to 182 bytes, leaving the
            // payload at byte 187. Without a payload it may be up to 183 bytes, filling the packet
            // to its end.
            if (fieldLength > maxFieldLength) {
                payload = false;
            } else {
                // The PCR flag sits in the byte after the length. A PCR needs 7 field bytes: that
                // flag byte and the six PCR bytes, whose address is passed to the PCR step.
                const bool hasPcr = fieldLength >= 7 && (p[5] & 0x10);
                if (hasPcr)
                    list.pcrStep(pid, streamlens::readPcr(p + 6), p + 6, m_restampBitrate);
                payloadStart = 5 + fieldLength;
            }
        }
        if (payload && payloadStart < packetLength) {
            std::uint8_t* data = p + payloadStart;
            const int length = packetLength - payloadStart;
            if (pid != kNullPid && (record.flags & kPidFlagSi))
                sectionStep(pid, header.payloadUnitStart(), data, length);
            const std::uint32_t flags = record.flags;  // the section step may have changed them
            // PES headers are searched for only in packets that start a payload unit, on known
            // PIDs that do not carry sections.
            if (header.payloadUnitStart() && (flags & kPidFlagKnown) && !(flags & kPidFlagSi))
                pesStep(pid, data, length);
        }
    }

    if (pid != kNullPid)
        list.continuityStep(pid, header);
}

// The assembler calls back once for each complete section. inPlace is passed through, and the time
// restamps write into a section only when it is true.
void CDecodePacket::sectionStep(int pid, bool unitStart, std::uint8_t* payload, int payloadLength)
{
    m_pidList->sectionAssembler().onPayload(pid, unitStart, payload, payloadLength,
                                      [&](std::uint8_t* section, int length, bool inPlace) {
                                          dispatchSection(pid, section, length, inPlace);
                                      });
}

// A section too short to hold a header and CRC raises the PID's CRC error count, and so does a
// nonzero CRC.
bool CDecodePacket::crcGood(int pid, const std::uint8_t* section, int length)
{
    if (length >= kSectionHeader + kCrcBytes && crc32Mpeg2(section, static_cast<std::size_t>(length)) == 0)
        return true;
    m_pidList->IncCRCErrorCount(pid);
    return false;
}

// The CRC is checked before the table_id, so a damaged section counts as a CRC error whatever its
// table_id says.
void CDecodePacket::dispatchSection(int pid, std::uint8_t* section, int length, bool inPlace)
{
    const std::uint8_t tableId = section[0];
    switch (pid) {
    case kPatPid:
        if (crcGood(pid, section, length) && tableId == kPatTable)
            handlePat(section, length);
        return;
    case kCatPid:
        if (crcGood(pid, section, length) && tableId == kCatTable)
            handleCat(section, length);
        return;
    case kNitPid:
    case kEitPid:
    case kRstPid:
        crcGood(pid, section, length);
        return;
    case kSdtPid:
        if (crcGood(pid, section, length) && (tableId == kSdtActualTable || tableId == kSdtOtherTable))
            handleSdt(section, length);
        return;
    case kTdtPid:
        // A TDT has no CRC and is accepted on its table_id alone. The TOT's CRC is checked only
        // once its table_id matches, so other tables on this PID never add CRC errors.
        if (tableId == kTdtTable)
            handleTdt(section, length, inPlace);
        else if (tableId == kTotTable && crcGood(pid, section, length))
            handleTot(section, length, inPlace);
        return;
    case kMipPid:
        return;
    default:
        break;
    }
    // IsPMT is tested first, so sections on PIDs not marked as PMT (handlePat marks them) never
    // add CRC errors.
    if (m_pidList->IsPMT(pid) && crcGood(pid, section, length) && tableId == kPmtTable)
        handlePmt(pid, section, length);
}

void CDecodePacket::handlePat(std::uint8_t* section, int length)
{
    // Fixed header of 8 bytes, then 4-byte entries up to the CRC.
    if (length < 8 + kCrcBytes)
        return;
    ByteReader entries(section + 8, static_cast<std::size_t>(length - 8 - kCrcBytes));
    while (entries.remaining() >= 4) {
        // Each entry is four bytes: program_number, then a 13-bit PID. Bytes 00 01 E1 00 give
        // program 1 with its PMT on PID 0x100. A 12-byte section has no entries.
        const int programNumber = entries.u16();
        const int pmtPid = entries.u16() & 0x1FFF;
        if (m_programList)
            m_programList->addProgram(programNumber);
        m_pidList->SetPMT(pmtPid, programNumber);
    }
}

void CDecodePacket::handleCat(std::uint8_t* section, int length)
{
    // The CA descriptors are decoded to check them; nothing of them is kept.
    if (length < 8 + kCrcBytes)
        return;
    ByteReader loop(section + 8, static_cast<std::size_t>(length - 8 - kCrcBytes));
    decodeDescriptorLoop(loop, loop.remaining());
}

void CDecodePacket::handlePmt(int pmtPid, std::uint8_t* section, int length)
{
    if (length < 12 + kCrcBytes)
        return;
    CPID_List& list = *m_pidList;
    // The fixed fields are program_number at bytes 3-4, the 13-bit PCR_PID at 8-9 and the 12-bit
    // program_info_length at 10-11. If program_info runs past the body, the section is dropped
    // before anything is recorded.
    const int programNumber = (section[3] << 8) | section[4];
    const int pcrPid = ((section[8] & 0x1F) << 8) | section[9];
    const int programInfoLength = ((section[10] & 0x0F) << 8) | section[11];
    ByteReader body(section + 12, static_cast<std::size_t>(length - 12 - kCrcBytes));
    if (!body.has(static_cast<std::size_t>(programInfoLength)))
        return;
    body.skip(static_cast<std::size_t>(programInfoLength));

    list.SetKnownPID(pcrPid, kPidFlagPcr);
    if (m_programList)
        m_programList->setPmtPid(programNumber, pmtPid);

    // Each stream entry needs 5 bytes: stream_type, a 13-bit PID and a 12-bit ES_info_length. If
    // ES_info runs past the body, the scan ends, but entries already read stay recorded.
    while (body.remaining() >= 5) {
        const int streamType = body.u8();
        const int pid = body.u16() & 0x1FFF;
        const auto infoLength = static_cast<std::size_t>(body.u16() & 0x0FFF);
        if (!body.has(infoLength))
            break;
        ByteReader descriptors = body.sub(infoLength);

        list.SetKnownPID(pid, static_cast<std::uint32_t>(streamType));
        if (m_programList)
            m_programList->addStream(programNumber, pid, streamType);
        if (infoLength == 0)
            continue;
        // Only the first language descriptor is used, and the search stops there even when it has
        // no items. Its first three-character code becomes the PID's language.
        const DescriptorList first = decodeDescriptorLoop(descriptors, infoLength);
        for (const Descriptor* d = first.get(); d; d = d->next) {
            const auto* language = dynamic_cast<const ISO_639_language_descriptor*>(d);
            if (!language)
                continue;
            if (language->items)
                list.getPidInfo(pid).SetStreamIso639Language(
                    std::string(language->items->ISO_639_language_code, 3));
            break;
        }
        // A private data stream is typed by its first descriptor only, so teletext or AC-3 is
        // recognised only when that tag comes first.
        if (streamType == kPrivateDataStreamType && first) {
            if (first->descriptor_tag == kTeletextTag)
                list.SetPIDAC3Teletext(pid, PID_TYPE_TELETEXT);
            else if (first->descriptor_tag == kAc3Tag)
                list.SetPIDAC3Teletext(pid, PID_TYPE_AC3);
        }
    }
}

void CDecodePacket::handleSdt(std::uint8_t* section, int length)
{
    // 8-byte header, original_network_id and a reserved byte, then the services up to the CRC.
    if (length < 11 + kCrcBytes)
        return;
    ByteReader services(section + 11, static_cast<std::size_t>(length - 11 - kCrcBytes));
    // Each service has 5 fixed bytes: service_id, the EIT flags byte, and a byte pair whose low 12
    // bits give the descriptor loop length.
    while (services.remaining() >= 5) {
        const int serviceId = services.u16();
        services.u8();  // EIT flags
        const auto loopLength = static_cast<std::size_t>(services.u16() & 0x0FFF);
        if (!services.has(loopLength))
            break;
        ByteReader loop = services.sub(loopLength);
        const DescriptorList first = decodeDescriptorLoop(loop, loopLength);
        const auto* service = dynamic_cast<const service_descriptor*>(first.get());
        if (service && m_programList)
            m_programList->setService(serviceId, service->service_provider_name, service->service_name,
                                      service->service_type);
    }
}

void CDecodePacket::handleTdt(std::uint8_t* section, int length, bool inPlace)
{
    // A TDT carries no CRC: only the exact shape (section_length 5) is taken as one.
    if (length != kSectionHeader + 5)
        return;
    std::int64_t seconds = 0;
    // A UTC_time that fails to decode changes nothing. Otherwise the time is stored and shown as
    // text whether or not restamping is on.
    if (!streamlens::decodeUtcTime(section + 3, seconds))
        return;
    CPID_List& list = *m_pidList;
    list.getTotTdtInfo().SetCurrentValue(seconds);
    const std::string text = streamlens::ctimeText(seconds);
    if (!text.empty())
        list.getPidInfo(kTdtPid).SetInfoString(text);
    if (inPlace)
        restampTime(section, length, false);
}

void CDecodePacket::handleTot(std::uint8_t* section, int length, bool inPlace)
{
    // UTC_time, the descriptor loop length and the CRC at least.
    if (length < kSectionHeader + 5 + 2 + kCrcBytes)
        return;
    // The TOT's own time is never read; its section is only rewritten by the restamp.
    if (inPlace)
        restampTime(section, length, true);
}

void CDecodePacket::restampTime(std::uint8_t* section, int length, bool isTot)
{
    CPID_List& list = *m_pidList;
    if (!list.isTotTdtRestamp())
        return;
    const std::int64_t now = m_timeSource ? m_timeSource() : systemTime();
    CTOTTDTInfo& time = list.getTotTdtInfo();
    // In mode 0, the first call only records the stream's current time as first value and its
    // difference to the system time as offset, leaving this section as it is. Later calls write
    // system time plus offset: a stream time of 1000 at system time 5000 gives offset -4000, so 10
    // s later 1010 is written.
    if (time.GetMode() == 0 && time.GetFirstValue() == 0) {
        time.SetFirstValue(time.GetCurrentValue());
        time.SetOffset(time.GetFirstValue() - now);
        return;
    }
    streamlens::encodeUtcTime(now + time.GetOffset(), section + 3);
    // A TOT carries a CRC, so it is recomputed over everything before the CRC field and stored
    // most significant byte first. A TDT has no CRC.
    if (isTot) {
        const int crcAt = length - kCrcBytes;
        const std::uint32_t crc = crc32Mpeg2(section, static_cast<std::size_t>(crcAt));
        section[crcAt] = static_cast<std::uint8_t>(crc >> 24);
        section[crcAt + 1] = static_cast<std::uint8_t>(crc >> 16);
        section[crcAt + 2] = static_cast<std::uint8_t>(crc >> 8);
        section[crcAt + 3] = static_cast<std::uint8_t>(crc);
    }
}

void CDecodePacket::pesStep(int pid, std::uint8_t* payload, int payloadLength)
{
    ByteReader reader(payload, static_cast<std::size_t>(payloadLength));
    mpeg_pes_header header;
    if (!searchMpegHeader(reader, header))
        return;
    // Without a PES header, or with a stream_id outside 0xBD to 0xEF, neither the timestamps nor
    // the stream id are touched.
    if (header.stream_id < 0xBD || header.stream_id > 0xEF)
        return;
    CPID_List& list = *m_pidList;
    // With PTS/DTS restamping on, each timestamp present gets the offset added, is wrapped to 33
    // bits and is written back into its field in the packet.
    if (header.extension && header.extension->PTS_DTS_flags != 0 && list.isPtsDtsRestamp()) {
        const auto offset = static_cast<std::uint64_t>(list.getPtsDtsInfo().GetOffset());
        if (header.extension->pts)
            writePesTimestamp(header.extension->pts->field, (header.extension->pts->value + offset) & kTimestampMask);
        if (header.extension->dts)
            writePesTimestamp(header.extension->dts->field, (header.extension->dts->value + offset) & kTimestampMask);
    }
    list.getPidInfo(pid).SetStreamId(header.stream_id);
}
