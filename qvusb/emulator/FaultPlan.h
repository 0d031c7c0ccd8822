// What a test wants to go wrong on an emulated board: failing or held control requests, refused
// starts and downloads, failing register and EEPROM access, short record transfers, flash faults,
// a slow or stuck modulator mailbox and I2C master, synthesizers that never lock, and a controller
// boot loader that refuses or loses its board half way. Set from any thread at any time; the device consults the plan while it answers
// requests, serves transfers and moves time.
//
// The plan has its own lock. The device asks it while holding the device's lock (never the other
// way round), and nothing here calls back into the device, so the order is always device, plan.
#pragma once

#include "UsbBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace qvusb::emu {

class FaultPlan {
public:
    // Endpoint 0.
    // The next `count` requests with this bRequest end with `result` (Stall, Timeout, ...).
    void injectControlFault(std::uint8_t request, UsbResult result, unsigned count = 1);
    // Requests with this bRequest are not answered (the device NAKs them) until the hold is
    // released or the host's time limit for the transfer runs out.
    void holdControlRequests(std::uint8_t request);
    // Returns once every request the holds kept waiting has gone on.
    void releaseControlRequests();
    // The address request answers 0.
    void refuseFpgaAddress(bool refuse) { set(m_refuseAddress, refuse); }
    void refusePlayStart(bool refuse) { set(m_refusePlay, refuse); }
    void refuseRecordStart(bool refuse) { set(m_refuseRecord, refuse); }
    // The next `attempts` configuration downloads are refused.
    void refuseFpgaConfig(unsigned attempts) { set(m_fpgaRefusals, attempts); }
    void failEepromReads(bool fail) { set(m_failEepromReads, fail); }
    // Register transfers succeed on the bus but the access state reports them failed.
    void failRegisterWrites(bool fail) { set(m_failRegisterWrites, fail); }
    void failRegisterReads(bool fail) { set(m_failRegisterReads, fail); }

    // Streams: the next `count` record transfers carry at most `length` bytes.
    void injectShortRecordTransfers(unsigned count, std::size_t length);

    // Flash: writes store their bytes but never report themselves finished (status bit 6).
    void stallFlashWrite(bool stall) { set(m_stallFlashWrite, stall); }
    // Every read-back of a flash image delivers the byte at `offset` inverted; nullopt ends it.
    void corruptFlashReadback(std::optional<std::uint64_t> offset) { set(m_corruptFlashOffset, offset); }

    // Modulator core: every mailbox command stays busy for `reads` status reads; a stuck mailbox
    // never comes free.
    void delayMailbox(unsigned reads) { set(m_mailboxBusyReads, reads); }
    void stickMailboxBusy(bool stuck) { set(m_mailboxStuck, stuck); }
    // The front end's synthesizers never lock: synthesizer 0 (first IF) and the LO.
    void neverLockSynthesizer(bool never) { set(m_synthesizerNeverLocks, never); }
    void neverLockLo(bool never) { set(m_loNeverLocks, never); }

    // I2C master: a transfer stays busy for good.
    void stickI2cBusy(bool stuck) { set(m_i2cStuck, stuck); }

    // Stand-alone controller: its boot loader answers '?' to "enter programming mode", and the
    // board leaves the bus once the boot loader has written `pages` flash pages.
    void refuseProgrammingMode(bool refuse) { set(m_refuseProgrammingMode, refuse); }
    void unplugAfterControllerPages(std::optional<unsigned> pages) { set(m_unplugAfterPages, pages); }

    // Asked by the device.
    std::optional<UsbResult> takeControlFault(std::uint8_t request);
    bool holds(std::uint8_t request) const;
    // Waits while requests with this bRequest are held: true once they may go on, false when
    // `limit` passed first. The caller must hold no lock the releasing thread needs.
    bool waitWhileHeld(std::uint8_t request, std::chrono::milliseconds limit);
    // The device has left the bus: requests in a hold end at once, and none is held again.
    void endHolds();
    bool refusesFpgaAddress() const { return get(m_refuseAddress); }
    bool refusesPlayStart() const { return get(m_refusePlay); }
    bool refusesRecordStart() const { return get(m_refuseRecord); }
    // True when this download is refused; each refusal is used up by one download.
    bool takeFpgaRefusal();
    bool failsEepromReads() const { return get(m_failEepromReads); }
    bool failsRegisterWrites() const { return get(m_failRegisterWrites); }
    bool failsRegisterReads() const { return get(m_failRegisterReads); }
    // How many bytes a record transfer of `length` may carry; recordTransferDelivered() uses up
    // one short transfer once such a transfer has gone out.
    std::size_t recordTransferLength(std::size_t length) const;
    void recordTransferDelivered();
    bool stallsFlashWrite() const { return get(m_stallFlashWrite); }
    std::optional<std::uint64_t> corruptFlashOffset() const { return get(m_corruptFlashOffset); }
    unsigned mailboxBusyReads() const { return get(m_mailboxBusyReads); }
    bool mailboxStuck() const { return get(m_mailboxStuck); }
    bool synthesizerNeverLocks() const { return get(m_synthesizerNeverLocks); }
    bool loNeverLocks() const { return get(m_loNeverLocks); }
    bool i2cStuck() const { return get(m_i2cStuck); }
    bool refusesProgrammingMode() const { return get(m_refuseProgrammingMode); }
    std::optional<unsigned> unplugAfterPages() const { return get(m_unplugAfterPages); }

private:
    template <typename T, typename V> void set(T& field, V value)
    {
        std::lock_guard lock(m_mutex);
        field = std::move(value);
    }
    template <typename T> T get(const T& field) const
    {
        std::lock_guard lock(m_mutex);
        return field;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_holdChanged;

    std::map<std::uint8_t, std::deque<UsbResult>> m_controlFaults;
    std::set<std::uint8_t> m_held;
    unsigned m_requestsInHold = 0;
    bool m_holdsEnded = false;
    bool m_refuseAddress = false;
    bool m_refusePlay = false;
    bool m_refuseRecord = false;
    unsigned m_fpgaRefusals = 0;
    bool m_failEepromReads = false;
    bool m_failRegisterWrites = false;
    bool m_failRegisterReads = false;
    unsigned m_shortTransfers = 0;
    std::size_t m_shortLength = 0;
    bool m_stallFlashWrite = false;
    std::optional<std::uint64_t> m_corruptFlashOffset;
    unsigned m_mailboxBusyReads = 0;
    bool m_mailboxStuck = false;
    bool m_synthesizerNeverLocks = false;
    bool m_loNeverLocks = false;
    bool m_i2cStuck = false;
    bool m_refuseProgrammingMode = false;
    std::optional<unsigned> m_unplugAfterPages;
};

} // namespace qvusb::emu
