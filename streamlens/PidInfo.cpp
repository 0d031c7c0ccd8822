/*
 * Maps a PID's descriptor code to display text and keeps CPidInfo's three strings behind the
 * owning list's mutex. Numbers stay relaxed fields in the header; only strings pass through
 * lockedCopy and lockedAssign, which lock when SetLockObj gave a mutex and otherwise copy
 * directly. A kind of Custom means the text lives in m_customDescriptor; every other kind maps to
 * a fixed string.
 */
#include "streamlens/PidInfo.h"

const char* streamDescriptorText(StreamDescriptorKind kind)
{
    switch (kind) {
    case StreamDescriptorKind::None:
    case StreamDescriptorKind::Custom:
        return "";
    case StreamDescriptorKind::Pat:
        return "PAT";
    case StreamDescriptorKind::Cat:
        return "CAT";
    case StreamDescriptorKind::Nit:
        return "NIT";
    case StreamDescriptorKind::Sdt:
        return "SDT";
    case StreamDescriptorKind::Eit:
        return "EIT";
    case StreamDescriptorKind::Rst:
        return "RST";
    case StreamDescriptorKind::TotTdt:
        return "TOT/TDT";
    case StreamDescriptorKind::Mip:
        return "MIP";
    case StreamDescriptorKind::Stuffing:
        return "Stuffing";
    case StreamDescriptorKind::Pmt:
        return "PMT";
    case StreamDescriptorKind::Pcr:
        return "PCR";
    case StreamDescriptorKind::Program:
        return "Program";
    case StreamDescriptorKind::UnknownPid:
        return "Unknown PID";
    }
    // Reached only for a value outside the listed enumerators, which then reads as empty, like
    // None.
    return "";
}

namespace {

std::string lockedCopy(std::mutex* lock, const std::string& text)
{
    // A CPidInfo without a lock, such as the default record a PidTable returns for a never-written
    // PID, is copied without locking.
    if (!lock)
        return text;
    std::lock_guard guard(*lock);
    return text;
}

void lockedAssign(std::mutex* lock, std::string& target, const std::string& text)
{
    if (!lock) {
        target = text;
        return;
    }
    std::lock_guard guard(*lock);
    target = text;
}

}  // namespace

std::string CPidInfo::GetStreamDescriptor() const
{
    // The kind is read once, so the Custom check and the choice of text both use the same value.
    const StreamDescriptorKind kind = m_descriptorKind;
    if (kind == StreamDescriptorKind::Custom)
        return lockedCopy(m_lock, m_customDescriptor);
    return streamDescriptorText(kind);
}

void CPidInfo::SetStreamDescriptor(const std::string& text)
{
    lockedAssign(m_lock, m_customDescriptor, text);
    m_descriptorKind = StreamDescriptorKind::Custom;
}

std::string CPidInfo::GetStreamIso639Language() const { return lockedCopy(m_lock, m_language); }
void CPidInfo::SetStreamIso639Language(const std::string& text) { lockedAssign(m_lock, m_language, text); }
std::string CPidInfo::GetInfoString() const { return lockedCopy(m_lock, m_infoText); }
void CPidInfo::SetInfoString(const std::string& text) { lockedAssign(m_lock, m_infoText, text); }
