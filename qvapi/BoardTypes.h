#pragma once

// Records and enumerations that a board hands to its callers: version records, FPGA modes,
// update states, front-end error values and the cached FPGA register record.

#include <cstddef>
#include <cstdint>

enum _FPGAModeEnum : int {
    FPGA_MODE_DVB_PLAY = 0,
    FPGA_MODE_SMPTE_PLAY = 1,
    FPGA_MODE_RAW_PLAY = 2,
    FPGA_MODE_DVB_REC = 3,
    FPGA_MODE_SMPTE_REC = 4,
    FPGA_MODE_RAW_REC = 5,
    FPGA_MODE_DVB = 6,
    FPGA_MODE_DEFAULT = 7,
    FPGA_MODE_PLAIN = 8,
    FPGA_MODE_CONFIG = 9,
};

enum _EUpdateStat : int {
    UPDATE_STAT_CONNECTED = 0, // the controller's boot loader answered and was identified
    UPDATE_STAT_WRITING = 1,
    UPDATE_STAT_VERIFYING = 2,
    UPDATE_STAT_FINISHED = 3,
    UPDATE_STAT_FAILED = 4,
    UPDATE_STAT_WRONG_CONTROLLER = 5, // the controller's signature is not one this library programs
    UPDATE_STAT_NO_PROGRAMMING_MODE = 6, // the boot loader did not enter programming mode
    UPDATE_STAT_IDLE = 7, // also: an update is starting
};

enum _DVBSource_Error_ : int {
    DVBSOURCE_NO_ERROR = 0,
    DVBSOURCE_FAILED = 1,
    DVBSOURCE_READ_FAILED = 2,
    DVBSOURCE_WRITE_FAILED = 3,
    DVBSOURCE_WRITE_TIMEOUT = 4,
};

#pragma pack(push, 1)

struct _QVVERSIONINFO {
    std::uint8_t version[4]; // major, minor, then two further numbers
    std::uint32_t reserved[3];
};

// Image of FPGA registers 0x00..0x3F as sixteen little-endian words, then bytes that are not part
// of the register file. The lock field keeps the record's size; the lock itself is a member of
// the board (see CQvRegisters).
struct QVREGISTRY {
    std::uint32_t words[16];
    std::uint8_t unused[5];
    std::uint32_t lock;
};

#pragma pack(pop)

static_assert(sizeof(_QVVERSIONINFO) == 16);
static_assert(sizeof(QVREGISTRY) == 73);
static_assert(offsetof(QVREGISTRY, lock) == 69);

namespace qvapi {

// Word numbers of the register record, as the register page names them.
enum RegisterWord : unsigned {
    kWordRecordConfig = 0,
    kWordPlayConfig = 1,
    kWordOutputFileBitrate = 2,
    kWordOutputBitrate = 3,
    kWordOutputBurstSize = 4,
    kWordAudioSel1 = 5,
    kWordAudioSel2 = 6,
    kWordStatusError = 7,
    kWordBitrateByteCount = 8,
    kWordBitrateInterval = 9,
    kWordDataErrors = 10,
    kWordSyncErrors = 11,
    kWordRecordFifoUsage = 12,
    kWordPlayFifoUsage = 13,
    kWordAudioChans = 14,
    kWordPidTableSize = 15,
};

inline constexpr unsigned kWrittenWordCount = 7;      // words 0..6 go to the FPGA
inline constexpr std::size_t kWrittenRegisterBytes = 28;
inline constexpr std::size_t kRegisterFileBytes = 64;
inline constexpr std::uint32_t kRegisterDefaults[kWrittenWordCount] = {
    0x08016001, 0x08064845, 40000000, 40000000, 1, 0x10000000, 0x10000000,
};

// FPGA register addresses beyond the record.
inline constexpr std::uint8_t kFpgaPidTableWindow = 96;
inline constexpr std::uint8_t kFpgaFlashControl = 176;
inline constexpr std::uint8_t kFpgaFlashLength = 180;
inline constexpr std::uint8_t kFpgaFlashStatus = 184;
inline constexpr std::uint8_t kFpgaFlashProgress = 188;

// EEPROM layout: the private area (guarded) and the user area, absolute addresses.
inline constexpr std::uint16_t kPrivateAreaStart = 16;
inline constexpr std::uint16_t kPrivateAreaEnd = 379;  // first address after the private area
inline constexpr std::uint16_t kUserAreaStart = 380;
inline constexpr std::uint16_t kUserAreaEnd = 412;     // first address after the user area
inline constexpr std::uint16_t kPrivateEepromGuard = 0xC51D;
inline constexpr std::size_t kEepromImageSize = 220;
// Offsets inside the private area.
inline constexpr std::uint16_t kEepromSerialOffset = 0;
inline constexpr std::uint16_t kEepromSavedRegistersOffset = 130;
inline constexpr std::uint16_t kEepromSavedRegistersValid = 63592;
inline constexpr std::uint16_t kEepromImageVersionOffset = 207;
inline constexpr std::uint16_t kEepromControllerVersionOffset = 215;
inline constexpr std::uint16_t kEepromCloseMarkerOffset = 217;
inline constexpr std::uint16_t kEepromCheckByteOffset = 218;

inline constexpr std::uint32_t kApiVersion[4] = {5, 14, 0, 0};

} // namespace qvapi
