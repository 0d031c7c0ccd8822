#pragma once

// Scoped access to a board's cached register record: holds the record's lock for its lifetime.

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

class CQVBoard;

class QVAPI_API CQvRegisters {
public:
    explicit CQvRegisters(CQVBoard* board);
    CQvRegisters(const CQvRegisters&) = delete;
    CQvRegisters& operator=(const CQvRegisters&) = delete;
    virtual ~CQvRegisters();

    operator QVREGISTRY&() { return *m_registry; }
    QVREGISTRY& registry() { return *m_registry; }

    // Zeroes the register words and sets "AudioChans" to 15.
    void Reset();
    void SetDefaults();
    BOOL CheckDefaults() const;

private:
    CQVBoard* m_board;
    QVREGISTRY* m_registry;
};
