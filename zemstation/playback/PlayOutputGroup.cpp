#include "zemstation/playback/PlayOutputGroup.h"

#include "engine/PlayConfigWord.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/PlayRegisters.h"
#include "zemstation/shell/core/NumberedControl.h"
#include "zemstation/shell/core/PageDialogs.h"

#include "qvapi/BoardTypes.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zem::playback {

namespace playconfig = engine::playconfig;
using shell::checkBox;

namespace {

// Device information: the parallel outputs' clock setting (byte 121) and a card slot (byte 126).
bool parallelClockOf(const _QVDEVICEINFO& info)
{
    return info.caps120[1] != 0;
}

bool hasCardSlot(const _QVDEVICEINFO& info)
{
    return info.caps126[0] != 0;
}

}  // namespace

PlayOutputGroup::PlayOutputGroup(shell::PageDialogs& dialogs, QWidget* parent)
    : QGroupBox(QStringLiteral("Output"), parent),
      m_dialogs(dialogs),
      m_serial(checkBox(ids::kSerial, QStringLiteral("&Serial"))),
      m_parallelLvds(checkBox(ids::kParallelLvds, QStringLiteral("Parallel &LVDS"))),
      m_parallelTtl(checkBox(ids::kParallelTtl, QStringLiteral("Parallel &TTL"))),
      m_compactFlash(checkBox(ids::kCompactFlash, QStringLiteral("Comp. Flash"))),
      m_ifRf(checkBox(ids::kIfRf, QStringLiteral("&IF and RF")))
{
    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* output : {m_serial, m_parallelLvds, m_parallelTtl, m_compactFlash, m_ifRf})
        layout->addWidget(output);
    // SMPTE output processing, shown by the control set in that kind only.
    const struct {
        int id;
        const char* caption;
        std::uint32_t bit;
    } processing[] = {{ids::kBlanking, "&Blanking", playconfig::kBlanking},
                      {ids::kIoProcessing, "I/O &Processing", playconfig::kIoProcessing},
                      {ids::kDetectTrs, "&Detect TRS", playconfig::kDetectTrs}};
    for (const auto& p : processing) {
        QCheckBox* box = checkBox(p.id, QString::fromLatin1(p.caption));
        connect(box, &QCheckBox::clicked, this, [this, bit = p.bit](bool on) { setBit(bit, on); });
        layout->addWidget(box);
    }

    connect(m_serial, &QCheckBox::clicked, this, [this](bool on) { setBit(playconfig::kSerialOutput, on); });
    connect(m_parallelLvds, &QCheckBox::clicked, this, &PlayOutputGroup::setParallelOutputs);
    connect(m_parallelTtl, &QCheckBox::clicked, this, &PlayOutputGroup::setParallelOutputs);
    connect(m_compactFlash, &QCheckBox::clicked, this, &PlayOutputGroup::compactFlashClicked);
}

bool PlayOutputGroup::anyOutput() const
{
    return m_serial->isChecked() || m_parallelLvds->isChecked() || m_parallelTtl->isChecked() ||
           m_compactFlash->isChecked() || m_ifRf->isChecked();
}

bool PlayOutputGroup::parallelLvds() const
{
    return m_parallelLvds->isChecked();
}

void PlayOutputGroup::setBit(std::uint32_t bits, bool on)
{
    PlayRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            const std::uint32_t word = registers.words[qvapi::kWordPlayConfig];
            registers.words[qvapi::kWordPlayConfig] = on ? word | bits : word & ~bits;
        },
        PlayRegisters::Write::Changed);
}

void PlayOutputGroup::setParallelOutputs(bool on)
{
    for (QCheckBox* box : {m_parallelLvds, m_parallelTtl, m_compactFlash}) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    PlayRegisters::change(
        [on](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
            std::uint32_t word = registers.words[qvapi::kWordPlayConfig];
            if (!on) {
                word &= ~playconfig::kParallelOutputs;
            } else {
                word |= playconfig::kParallelOutputs;
                if (parallelClockOf(info))
                    word |= playconfig::kParallelClockFromDevice;
                else
                    word &= ~playconfig::kParallelClockFromDevice;
            }
            registers.words[qvapi::kWordPlayConfig] = word;
        },
        PlayRegisters::Write::Changed);
    emit parallelOutputsChanged(on);
}

void PlayOutputGroup::compactFlashClicked(bool on)
{
    if (on) {
        bool cardMissing = false;
        PlayRegisters::change(
            [&](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
                cardMissing = hasCardSlot(info) &&
                              (registers.words[qvapi::kWordStatusError] & playconfig::kStatusCardInserted) == 0;
            },
            PlayRegisters::Write::Later, PlayRegisters::Read::FromDevice);
        if (cardMissing) {
            m_compactFlash->setChecked(false);
            m_dialogs.show(this, QMessageBox::Warning, QString::fromLatin1(kNoCardText));
            return;
        }
    }
    setParallelOutputs(on);
}

}  // namespace zem::playback
