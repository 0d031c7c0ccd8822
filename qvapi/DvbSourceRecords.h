#pragma once

// Command numbers, status values and records of a board's front-end entry (`DvbSource`): the
// modulator sources and, on the demo board, the simulated tuner. The station's pages fill these
// records and read them back, so every layout is packed and its offsets pinned. Fields that hold a
// pointer on the original 32-bit layout sit at 8-byte boundaries here (dump record, constellation).

#include <cstddef>
#include <cstdint>

namespace qvapi::source {

// Status of one command.
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kRefused = 121;    // the core refused, or a core access failed
inline constexpr std::int32_t kUnknown = -95;    // the source does not know the command

enum Command : std::uint32_t {
    kDescription = 1,
    kSetBand = 6,
    kSetPolarity = 7,
    kSetLnbVoltage = 8,
    kLockFlags = 9,
    kBitErrors = 10,
    kSignalStrength = 11,
    kDecoderSnr = 12,
    kTunerCommand13 = 13,
    kSetTuning = 14,
    kReceivedParameters = 15,
    kResendTuning = 16,
    kTunerCommand18 = 18,
    kInitialise = 19,
    kApplyModulation = 20,
    kCoreStatus = 21,
    kApplyOutput = 22,
    kReadOutput = 23,
    kApplyCalibration = 24,
    kStoreCalibration = 25,
    kReadCalibration = 26,
    kConstellation = 32,
    kConstellationQuality = 33,
    kConfirmTuning = 35,
    kCurrentTuning = 36,
    kStoreOutput = 37,
    kReadStoredOutput = 38,
    kStoreModulation = 39,
    kReadStoredModulation = 40,
    kDirectCalibration = 41,
    kRfBitrate = 42,
    kSetLevel = 43,
    kSetFrequency = 44,
    kFactoryDefaults = 45,
    kReadCoreWords = 46,
    kT2L1Signalling = 47,
    kT2Command48 = 48,
    kT2Ofdm = 49,
    kT2Plp = 50,
    kCheckMarker = 51,
    kResetFlag = 52,
    kHold = 53,
    kRegisterDump = 4096,
};

// Source class of the description.
inline constexpr std::uint32_t kClassSingleCarrier = 1; // ATSC, cable and satellite
inline constexpr std::uint32_t kClassOfdm = 2;          // DVB-T/H, ISDB-T, the terrestrial tuner

// Largest register dump: core addresses 0..2303, one entry each at most.
inline constexpr std::size_t kDumpCapacity = 2304;

} // namespace qvapi::source

#pragma pack(push, 1)

// Command 1: what a source is and what it can do.
struct DVBSOURCEDESCRIPTION {
    char name[128];
    std::uint32_t sourceClass;
    std::uint32_t rfMinimum;         // Hz
    std::uint32_t rfMaximum;         // Hz
    std::uint32_t tuningStep;        // Hz
    std::uint8_t reserved144[28];
    std::uint32_t constellationScale;
    std::int32_t levelMinimum;       // tenths of a dB
    std::int32_t levelMaximum;       // tenths of a dB
    std::int32_t levelStep;          // tenths of a dB
    std::uint32_t reserved188;
    std::uint32_t fixed192;          // 2 on modulator sources
    std::uint32_t internalTable;     // a pointer on the original layout; always 0 here
    std::uint32_t fixed200;          // 2000000 on modulator sources
    std::uint32_t gainLimits;        // calibration gain: low half minimum, high half maximum (16-bit each)
    std::uint32_t offsetLimits;      // calibration offset: low half minimum, high half maximum (signed)
    std::int32_t sawOffsetMinimum;   // Hz
    std::int32_t sawOffsetMaximum;   // Hz
};

// Commands 20, 39, 40 of the DVB-T/H source (the T2 page sends the same record).
struct DVBTMODULATION {
    std::uint32_t bandWidth;         // 0 8 MHz, 1 7 MHz, 2 6 MHz, 3 5 MHz; T2: 4 10 MHz, 5 4 MHz, 6 1.7 MHz
    std::uint32_t codeRate;          // 1 1/2, 2 2/3, 3 3/4, 5 5/6, 7 7/8 (high priority)
    std::uint32_t codeRateLowPriority;
    std::uint32_t modulation;        // 0 QPSK, 1 QAM 16, 3 QAM 64
    std::uint32_t transmissionMode;  // 0 2k, 1 4k, 2 8k
    std::uint32_t guardInterval;     // 0 1/32, 1 1/16, 2 1/8, 3 1/4
    std::uint32_t hierarchy;
    std::uint32_t spectralInversion;
    std::uint8_t byte32;             // 1 from the pages
    std::uint8_t reserved33;
    std::uint16_t cellId;
    std::uint8_t inDepthInterleaving;
    std::uint8_t timeSlicing;
    std::uint8_t mpeFec;
    std::uint8_t byte39;
    std::uint8_t byte40;
};

// Commands 20, 39, 40 of the ISDB-T source.
struct ISDBTMODULATION {
    std::uint32_t modulation;        // 12 DQPSK, 0 QPSK, 1 QAM 16, 3 QAM 64
    std::uint32_t codeRate;          // as DVB-T/H
    std::uint32_t transmissionMode;  // 0 2k, 1 4k, 2 8k
    std::uint32_t guardInterval;
    std::uint32_t spectralInversion;
    std::uint32_t interleaveDepth;   // not stored; reads back as 0
    std::uint32_t bandWidth;         // 0 8 MHz, 1 7 MHz, 2 6 MHz, 3 5 MHz
};

// Commands 20, 39, 40 of the ATSC source.
struct ATSCMODULATION {
    std::uint32_t spectralInversion;
    std::uint8_t byte4;
    std::uint8_t byte5;
};

// Commands 20, 39, 40 of the DVB-C/J.83 source.
struct CABLEMODULATION {
    std::uint32_t annexB;            // 0/1
    std::uint32_t symbolRate;        // symbols/s
    std::uint32_t spectralInversion;
    std::uint32_t modulation;        // 1 QAM 16 .. 5 QAM 256
    std::uint32_t rollOff;           // 0 12%, 1 13%, 2 15%, 3 18%
    std::uint32_t interleaver;       // 0..12
    std::uint32_t standard;          // 0 annex A, 1 annex B, 2 annex C, 3 DVB-C, 4 free
};

// Commands 20, 39, 40 of the satellite source.
struct SATMODULATION {
    std::uint32_t modulation;        // 0 QPSK, 9 8PSK, 1 QAM16, 10 16APSK, 11 32APSK
    std::uint32_t codeRate;          // 10 1/4, 11 1/3, 12 2/5, 1 1/2, 13 3/5, 2 2/3, 3 3/4, 4 4/5, 5 5/6, 7 7/8, 8 8/9, 14 9/10
    std::uint32_t rollOff;           // 4 20%, 5 25%, 6 35%
    std::uint32_t spectralInversion;
    std::uint32_t field16;           // 3 from the page
    std::uint32_t symbolRate;        // symbols/s
    std::uint32_t plScramblingCode;
    std::uint32_t field28;           // 0 from the page
    std::uint32_t standard;          // 0 DVB-S, 1 DSNG, 2 DVB-S2
    std::uint8_t plScrambling;
    std::uint8_t issyIndicator;
    std::uint8_t issyLong;
    std::uint8_t nullPacketDeletion;
    std::uint8_t ccm;
    std::uint8_t reserved41;
    std::uint8_t shortFrame;
    std::uint8_t pilots;
    std::uint8_t dummyFrames;
};

// Commands 22, 23, 37, 38: the RF and IF output.
struct RFIFOUTPUT {
    std::uint8_t status;             // command 23: nonzero when locked
    std::uint8_t mode;               // 0 IF, 1 RF
    std::uint8_t reserved2[2];
    std::uint32_t rfFrequency;       // Hz; unsigned, so that 2150 MHz fits
    std::int32_t ifFrequency;        // Hz
    std::int32_t level;              // tenths of a dBm
};

// Commands 24, 25, 26: the analogue IF trim.
struct CALIBRATION {
    std::int16_t iGain;
    std::int16_t qGain;
    std::int16_t iOffsetLow;
    std::int16_t qOffsetLow;
    std::int32_t sawOffset;          // Hz
    std::int16_t iOffsetHigh;
    std::int16_t qOffsetHigh;
};

// Command 41 (satellite): four direct trim values, at bytes 17 (a), 15 (b), 16 (c) and 18 (d).
struct DIRECTCALIBRATION {
    std::uint8_t reserved0[15];
    std::uint8_t b;
    std::uint8_t c;
    std::uint8_t a;
    std::uint8_t d;
    std::uint8_t reserved19;
};

// Command 4096. `values` and `addresses` must each hold kDumpCapacity entries.
struct REGISTERDUMP {
    std::uint16_t count;
    std::uint8_t reserved2[6];
    std::uint32_t* values;
    std::uint16_t* addresses;
};

// Commands 14, 15, 16, 35, 36 of a terrestrial tuner (48 bytes: the board keeps the last command-14
// record of this size).
struct TUNINGRECORD {
    std::uint32_t frequency;         // Hz
    std::uint32_t inversion;
    std::uint32_t bandWidth;
    std::uint32_t codeRate;
    std::uint32_t codeRateLowPriority;
    std::uint32_t modulation;
    std::uint32_t transmissionMode;
    std::uint32_t guardInterval;
    std::uint32_t hierarchy;
    std::uint16_t option;
    std::uint8_t reserved38[10];
};

struct CONSTELLATIONPOINT {
    std::int16_t i;
    std::int16_t q;
};

// Command 32. `points` belongs to the source and stays valid until its next command 32.
struct CONSTELLATION {
    std::uint8_t reserved0[164];
    std::uint32_t count;
    const CONSTELLATIONPOINT* points;
    std::uint16_t iScale;
    std::uint16_t qScale;
};

// Command 33.
struct CONSTELLATIONQUALITY {
    std::uint32_t valid;
    std::uint8_t reserved4[4];
    double snr;                      // dB
    double evm;                      // %
};

#pragma pack(pop)

static_assert(sizeof(DVBSOURCEDESCRIPTION) == 220);
static_assert(offsetof(DVBSOURCEDESCRIPTION, sourceClass) == 128);
static_assert(offsetof(DVBSOURCEDESCRIPTION, rfMinimum) == 132);
static_assert(offsetof(DVBSOURCEDESCRIPTION, rfMaximum) == 136);
static_assert(offsetof(DVBSOURCEDESCRIPTION, tuningStep) == 140);
static_assert(offsetof(DVBSOURCEDESCRIPTION, constellationScale) == 172);
static_assert(offsetof(DVBSOURCEDESCRIPTION, levelMinimum) == 176);
static_assert(offsetof(DVBSOURCEDESCRIPTION, levelMaximum) == 180);
static_assert(offsetof(DVBSOURCEDESCRIPTION, levelStep) == 184);
static_assert(offsetof(DVBSOURCEDESCRIPTION, fixed192) == 192);
static_assert(offsetof(DVBSOURCEDESCRIPTION, internalTable) == 196);
static_assert(offsetof(DVBSOURCEDESCRIPTION, fixed200) == 200);
static_assert(offsetof(DVBSOURCEDESCRIPTION, gainLimits) == 204);
static_assert(offsetof(DVBSOURCEDESCRIPTION, offsetLimits) == 208);
static_assert(offsetof(DVBSOURCEDESCRIPTION, sawOffsetMinimum) == 212);
static_assert(offsetof(DVBSOURCEDESCRIPTION, sawOffsetMaximum) == 216);

static_assert(sizeof(DVBTMODULATION) == 41);
static_assert(offsetof(DVBTMODULATION, spectralInversion) == 28);
static_assert(offsetof(DVBTMODULATION, byte32) == 32);
static_assert(offsetof(DVBTMODULATION, cellId) == 34);
static_assert(offsetof(DVBTMODULATION, inDepthInterleaving) == 36);
static_assert(offsetof(DVBTMODULATION, byte40) == 40);

static_assert(sizeof(ISDBTMODULATION) == 28);
static_assert(offsetof(ISDBTMODULATION, bandWidth) == 24);
static_assert(sizeof(ATSCMODULATION) == 6);
static_assert(sizeof(CABLEMODULATION) == 28);
static_assert(offsetof(CABLEMODULATION, standard) == 24);

static_assert(sizeof(SATMODULATION) == 45);
static_assert(offsetof(SATMODULATION, symbolRate) == 20);
static_assert(offsetof(SATMODULATION, plScramblingCode) == 24);
static_assert(offsetof(SATMODULATION, standard) == 32);
static_assert(offsetof(SATMODULATION, plScrambling) == 36);
static_assert(offsetof(SATMODULATION, ccm) == 40);
static_assert(offsetof(SATMODULATION, shortFrame) == 42);
static_assert(offsetof(SATMODULATION, dummyFrames) == 44);

static_assert(sizeof(RFIFOUTPUT) == 16);
static_assert(offsetof(RFIFOUTPUT, rfFrequency) == 4);
static_assert(offsetof(RFIFOUTPUT, ifFrequency) == 8);
static_assert(offsetof(RFIFOUTPUT, level) == 12);

static_assert(sizeof(CALIBRATION) == 16);
static_assert(offsetof(CALIBRATION, sawOffset) == 8);
static_assert(offsetof(CALIBRATION, iOffsetHigh) == 12);
static_assert(offsetof(CALIBRATION, qOffsetHigh) == 14);
static_assert(offsetof(DIRECTCALIBRATION, b) == 15);
static_assert(offsetof(DIRECTCALIBRATION, c) == 16);
static_assert(offsetof(DIRECTCALIBRATION, a) == 17);
static_assert(offsetof(DIRECTCALIBRATION, d) == 18);
static_assert(sizeof(DIRECTCALIBRATION) == 20);

static_assert(sizeof(REGISTERDUMP) == 24);
static_assert(offsetof(REGISTERDUMP, values) == 8);
static_assert(offsetof(REGISTERDUMP, addresses) == 16);

static_assert(sizeof(TUNINGRECORD) == 48);
static_assert(offsetof(TUNINGRECORD, codeRate) == 12);
static_assert(offsetof(TUNINGRECORD, modulation) == 20);
static_assert(offsetof(TUNINGRECORD, hierarchy) == 32);
static_assert(offsetof(TUNINGRECORD, option) == 36);

static_assert(sizeof(CONSTELLATIONPOINT) == 4);
static_assert(offsetof(CONSTELLATION, count) == 164);
static_assert(offsetof(CONSTELLATION, points) == 168);
static_assert(offsetof(CONSTELLATION, iScale) == 176);
static_assert(offsetof(CONSTELLATION, qScale) == 178);
static_assert(sizeof(CONSTELLATION) == 180);

static_assert(sizeof(CONSTELLATIONQUALITY) == 24);
static_assert(offsetof(CONSTELLATIONQUALITY, snr) == 8);
static_assert(offsetof(CONSTELLATIONQUALITY, evm) == 16);
