#include "qvapi/Registers.h"

#include "qvapi/Board.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// After this long the holder is probably stuck; say so once, then keep waiting, because every
// caller relies on holding the record when the constructor returns.
constexpr std::chrono::seconds kLockWarning{10};

} // namespace

CQvRegisters::CQvRegisters(CQVBoard* board) : m_board(board), m_registry(&board->m_registry)
{
    if (!m_board->m_registryMutex.try_lock_for(kLockWarning)) {
        std::fprintf(stderr, "qvapi: waiting more than %lld s for the register record of %s\n",
                     static_cast<long long>(kLockWarning.count()), m_board->devicePath().c_str());
        m_board->m_registryMutex.lock();
    }
}

CQvRegisters::~CQvRegisters()
{
    m_board->m_registryMutex.unlock();
}

void CQvRegisters::Reset()
{
    std::memset(m_registry->words, 0, sizeof(m_registry->words));
    m_registry->words[qvapi::kWordAudioChans] = 15;
}

void CQvRegisters::SetDefaults()
{
    for (unsigned i = 0; i < qvapi::kWrittenWordCount; ++i)
        m_registry->words[i] = qvapi::kRegisterDefaults[i];
}

BOOL CQvRegisters::CheckDefaults() const
{
    for (unsigned i = 0; i < qvapi::kWrittenWordCount; ++i)
        if (m_registry->words[i] != qvapi::kRegisterDefaults[i])
            return FALSE;
    return TRUE;
}
