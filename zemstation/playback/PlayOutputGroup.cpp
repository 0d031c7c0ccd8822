/*
 * Builds the Output group's check boxes and turns each click into an immediate change of the
 * board's "Play Config" word through core::BoardRegisters::change with Write::Changed. Serial and
 * the three processing boxes each set or clear their own bits through setBit. The three parallel
 * boxes share setParallelOutputs, which ticks all three and lets playconfig::withParallelOutputs
 * rewrite the word using the board's parallel clock. "Comp. Flash" first passes through
 * compactFlashClicked, which asks the device whether a card is in the slot. showBoardOutputs only
 * mirrors a word already read, and both it and setParallelOutputs emit parallelOutputsChanged.
 */
#include "zemstation/playback/PlayOutputGroup.h"

#include "engine/PlayConfigWord.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/BoardRegisters.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageDialogs.h"

#include "qvapi/BoardTypes.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace zem::playback {

namespace playconfig = engine::playconfig;
using core::checkBox;

PlayOutputGroup::PlayOutputGroup(core::PageDialogs& dialogs, QWidget* parent)
    : QGroupBox(QStringLiteral("Output"), parent),
      m_dialogs(dialogs),
      m_serial(checkBox(ids::kSerial, QStringLiteral("&Serial"))),
      m_parallelLvds(checkBox(ids::kParallelLvds, QStringLiteral("Parallel &LVDS"))),
      m_parallelTtl(checkBox(ids::kParallelTtl, QStringLiteral("Parallel &TTL"))),
      m_compactFlash(checkBox(ids::kCompactFlash, QStringLiteral("Comp. Flash"))),
      m_ifRf(checkBox(ids::kIfRf, QStringLiteral("&IF and RF"))),
      m_blanking(checkBox(ids::kBlanking, QStringLiteral("&Blanking"))),
      m_ioProcessing(checkBox(ids::kIoProcessing, QStringLiteral("I/O &Processing"))),
      m_detectTrs(checkBox(ids::kDetectTrs, QStringLiteral("&Detect TRS")))
{
    // The five output boxes come first, then the three processing boxes, one column in that order.
    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* output : {m_serial, m_parallelLvds, m_parallelTtl, m_compactFlash, m_ifRf})
        layout->addWidget(output);
    // SMPTE output processing, shown by the control set in that kind only.
    const std::pair<QCheckBox*, std::uint32_t> processing[] = {{m_blanking, playconfig::kBlanking},
                                                               {m_ioProcessing, playconfig::kIoProcessing},
                                                               {m_detectTrs, playconfig::kDetectTrs}};
    // The init-capture copies the structured binding, which a lambda cannot capture directly
    // before C++20, so each lambda keeps its own bit.
    for (const auto& [box, bit] : processing) {
        connect(box, &QCheckBox::clicked, this, [this, bit = bit](bool on) { setBit(bit, on); });
        layout->addWidget(box);
    }

    connect(m_serial, &QCheckBox::clicked, this, [this](bool on) { setBit(playconfig::kSerialOutput, on); });
    // LVDS and TTL share one slot, so a click on either switches all three parallel boxes, "Comp.
    // Flash" included.
    connect(m_parallelLvds, &QCheckBox::clicked, this, &PlayOutputGroup::setParallelOutputs);
    connect(m_parallelTtl, &QCheckBox::clicked, this, &PlayOutputGroup::setParallelOutputs);
    connect(m_compactFlash, &QCheckBox::clicked, this, &PlayOutputGroup::compactFlashClicked);
}

bool PlayOutputGroup::anyOutput() const
{
    // Only the five output boxes count here; the processing boxes alone do not make an output.
    return m_serial->isChecked() || m_parallelLvds->isChecked() || m_parallelTtl->isChecked() ||
           m_compactFlash->isChecked() || m_ifRf->isChecked();
}

bool PlayOutputGroup::parallelLvds() const
{
    return m_parallelLvds->isChecked();
}

// bits may hold several bits: on ORs them in, off clears them with the complement, and every other
// bit is kept; e.g. word 0x05 with bits 0x04 off gives 0x01.
void PlayOutputGroup::setBit(std::uint32_t bits, bool on)
{
    core::BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            const std::uint32_t word = registers.words[qvapi::kWordPlayConfig];
            registers.words[qvapi::kWordPlayConfig] = on ? word | bits : word & ~bits;
        },
        core::BoardRegisters::Write::Changed);
}

void PlayOutputGroup::setParallelOutputs(bool on)
{
    for (QCheckBox* box : {m_parallelLvds, m_parallelTtl, m_compactFlash}) {
        // The boxes are ticked from code with their signals blocked, so only the register write
        // and the single signal below announce the change.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    core::BoardRegisters::change(
        [on](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
            registers.words[qvapi::kWordPlayConfig] =
                playconfig::withParallelOutputs(registers.words[qvapi::kWordPlayConfig], on, core::parallelClockOf(info));
        },
        core::BoardRegisters::Write::Changed);
    // Sent after the word is written, so a listener reacting to the changed bitrate limit sees the
    // board already updated.
    emit parallelOutputsChanged(on);
}

void PlayOutputGroup::showBoardOutputs(const playconfig::Activation& found, const _QVDEVICEINFO& info)
{
    // The three parallel boxes all follow the one parallelOutputs flag; "&IF and RF" follows
    // whether the board has a modulator, not the word.
    const std::pair<QCheckBox*, bool> shown[] = {
        {m_parallelLvds, found.parallelOutputs}, {m_parallelTtl, found.parallelOutputs},
        {m_compactFlash, found.parallelOutputs}, {m_ifRf, core::hasModulator(info)},
        {m_blanking, found.blanking},           {m_ioProcessing, found.ioProcessing},
        {m_detectTrs, found.detectTrs}};
    for (const auto& [box, on] : shown) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    // Emitted although nothing was written, so listeners match the parallel state the board
    // already has.
    emit parallelOutputsChanged(found.parallelOutputs);
}

bool PlayOutputGroup::cardMissing() const
{
    // An unticked box never needs a card, and the device is not asked.
    if (!m_compactFlash->isChecked())
        return false;
    bool missing = false;
    // Read::FromDevice fetches fresh words; the lambda only reads the status word and changes
    // nothing.
    core::BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
            // A board without a card slot is never reported missing; with a slot, the card is
            // missing when the card-inserted status bit is clear.
            missing = core::hasCardSlot(info) && (registers.words[qvapi::kWordStatusError] & playconfig::kStatusCardInserted) == 0;
        },
        core::BoardRegisters::Write::Later, core::BoardRegisters::Read::FromDevice);
    return missing;
}

void PlayOutputGroup::compactFlashClicked(bool on)
{
    // Only switching on is checked; switching off always goes through.
    if (on) {
        // clicked arrives after the box is already ticked, so cardMissing sees it checked and does
        // ask the device.
        if (cardMissing()) {
            // The box is unticked again and the word is left alone, so the other parallel boxes
            // stay as they were.
            m_compactFlash->setChecked(false);
            m_dialogs.show(this, QMessageBox::Warning, QString::fromLatin1(kNoCardText));
            return;
        }
    }
    // Passing through setParallelOutputs makes LVDS and TTL follow "Comp. Flash".
    setParallelOutputs(on);
}

}  // namespace zem::playback
