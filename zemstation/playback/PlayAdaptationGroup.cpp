/*
 * Drives the Adaptation box of the play page: check boxes for PCR with PTS/DTS, TOT/TDT,
 * continuity, error insertion and sub range, plus an Adapt all button. Options that take
 * parameters keep them in members, filled by showSettings and written back by takeSettings.
 * Clicking such a box on runs its dialog, and a cancel switches the box off again. Decoder changes
 * are DecoderChange callables passed through m_change, which by default applies them at once;
 * setDecoderChanges lets the page route them elsewhere. The sub range goes to the selection slider
 * and is read back in permille through rangeStart and rangeStop.
 */
#include "zemstation/playback/PlayAdaptationGroup.h"

#include "zemstation/playback/ErrorInsertionDlg.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/PlaySettings.h"
#include "zemstation/playback/SelectionSlider.h"
#include "zemstation/playback/SubloopDlg.h"
#include "zemstation/playback/TotTdtDlg.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageDialogs.h"

#include "streamlens/DecodeStream.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <ctime>

namespace zem::playback {

using engine::SubRange;
using core::checkBox;
using core::label;

namespace {

// Sub-range positions are in thousandths of the file, from 0 to 1000.
constexpr int kPermille = 1000;

int flag(const QCheckBox& box)
{
    return box.isChecked() ? 1 : 0;
}

}  // namespace

PlayAdaptationGroup::PlayAdaptationGroup(CDecodeStream& decoder, SelectionSlider& slider, core::PageDialogs& dialogs,
                                         QWidget* parent)
    : QGroupBox(QStringLiteral("Adaptation"), parent),
      m_decoder(decoder),
      m_slider(slider),
      m_dialogs(dialogs),
      m_change([this](const DecoderChange& change) { change(m_decoder, 0); }),
      m_pcr(checkBox(ids::kPcr, QStringLiteral("&PCR"))),
      m_totTdt(checkBox(ids::kTotTdt, QStringLiteral("&TOT/TDT"))),
      m_continuity(checkBox(ids::kContinuity, QStringLiteral("&Continuity"))),
      m_errorInsertion(checkBox(ids::kErrorInsertion, QStringLiteral("&Error insertion"))),
      m_subRange(checkBox(ids::kSubRange, QStringLiteral("&Sub Range"))),
      m_adaptAll(core::numbered(new QPushButton(QStringLiteral("&Adapt all")), ids::kAdaptAll))
{
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_pcr, 0, 0);
    // The PCR switch restamps PTS and DTS as well.
    layout->addWidget(label(ids::kPtsDts, QStringLiteral("+ DTS/PTS")), 0, 1);
    layout->addWidget(m_totTdt, 1, 0);
    layout->addWidget(m_continuity, 2, 0);
    layout->addWidget(m_adaptAll, 2, 1);
    layout->addWidget(m_errorInsertion, 3, 0);
    layout->addWidget(m_subRange, 4, 0);

    // Only the operator's clicks run dialogs; settings shown by the page set the boxes quietly.
    connect(m_pcr, &QCheckBox::clicked, this, &PlayAdaptationGroup::pcrToggled);
    connect(m_continuity, &QCheckBox::clicked, this, &PlayAdaptationGroup::continuityToggled);
    // The dialog runs first, so the decoder receives either the parameters the operator accepted
    // or the box switched off after a cancel.
    connect(m_totTdt, &QCheckBox::clicked, this, [this] {
        runDialogFor(*m_totTdt);
        applyTotTdt();
    });
    connect(m_errorInsertion, &QCheckBox::clicked, this, [this] {
        runDialogFor(*m_errorInsertion);
        applyErrorInsertion();
    });
    connect(m_subRange, &QCheckBox::clicked, this, [this] {
        runDialogFor(*m_subRange);
        applySubRange();
    });
    connect(m_adaptAll, &QPushButton::clicked, this, &PlayAdaptationGroup::adaptAll);
}

void PlayAdaptationGroup::showSettings(const PlaySettings& settings)
{
    m_pcr->setChecked(settings.adaptionsPcrRestamp != 0);
    m_totTdt->setChecked(settings.totTdtEnable != 0);
    m_continuity->setChecked(settings.adaptionsContRestamp != 0);
    m_errorInsertion->setChecked(settings.errorInsertionEnable != 0);
    m_subRange->setChecked(settings.subloopEnable != 0);
    // Stored modes are clamped. setChecked does not emit clicked, so no dialog runs while the
    // settings are shown.
    m_errors.mode = engine::ErrorInsertionValues::clampMode(settings.errorInsertionMode);
    m_errors.number = settings.errorInsertionNumberOf;
    m_errors.repeatAfter = settings.errorInsertionRepeatAfter;
    m_subRangeStart = settings.subloopStart;
    m_subRangeStop = settings.subloopEnd;
    m_totTdtMode = engine::TotTdtStartTime::clampMode(settings.totTdtTimeType);
    m_totTdtOffset = settings.totTdtOffset;
    // showSettings sends nothing to the decoder; applyAll pushes error insertion, sub range and
    // TOT/TDT.
    showAdaptAllCaption();
}

void PlayAdaptationGroup::takeSettings(PlaySettings& settings) const
{
    settings.adaptionsPcrRestamp = flag(*m_pcr);
    settings.totTdtEnable = flag(*m_totTdt);
    settings.adaptionsContRestamp = flag(*m_continuity);
    settings.errorInsertionEnable = flag(*m_errorInsertion);
    settings.subloopEnable = flag(*m_subRange);
    settings.errorInsertionMode = m_errors.mode;
    settings.errorInsertionNumberOf = m_errors.number;
    settings.errorInsertionRepeatAfter = m_errors.repeatAfter;
    settings.subloopStart = m_subRangeStart;
    settings.subloopEnd = m_subRangeStop;
    settings.totTdtTimeType = m_totTdtMode;
    settings.setTotTdtOffset(m_totTdtOffset);
}

void PlayAdaptationGroup::setDecoderChanges(std::function<void(const DecoderChange&)> apply)
{
    m_change = std::move(apply);
}

int PlayAdaptationGroup::rangeStart() const
{
    // With the box off, the whole file plays: start 0 and stop kPermille (1000).
    return m_subRange->isChecked() ? m_subRangeStart : 0;
}

int PlayAdaptationGroup::rangeStop() const
{
    return m_subRange->isChecked() ? m_subRangeStop : kPermille;
}

engine::PassSettings PlayAdaptationGroup::passSettings(double restampBitrate) const
{
    engine::PassSettings settings;
    settings.restampBitrate = restampBitrate;
    // One box switches PCR and PTS/DTS restamping together.
    settings.pcrRestamp = m_pcr->isChecked();
    settings.ptsDtsRestamp = m_pcr->isChecked();
    settings.totTdtRestamp = m_totTdt->isChecked();
    settings.continuityRestamp = m_continuity->isChecked();
    settings.timeMode = m_totTdtMode;
    settings.timeOffset = m_totTdtOffset;
    settings.errorInsertion = m_errorInsertion->isChecked();
    settings.errorMode = m_errors.mode;
    // Distance is the repeat-after count and count is the number, the same order SetErrorInsertion
    // takes in applyErrorInsertion.
    settings.errorDistance = std::int64_t{m_errors.repeatAfter};
    settings.errorCount = std::int64_t{m_errors.number};
    return settings;
}

void PlayAdaptationGroup::applyAll()
{
    applyErrorInsertion();
    applySubRange();
    applyTotTdt();
}

void PlayAdaptationGroup::runErrorInsertionDialog()
{
    errorInsertionDialog();
    applyErrorInsertion();
}

void PlayAdaptationGroup::runSubRangeDialog()
{
    subRangeDialog();
    applySubRange();
}

void PlayAdaptationGroup::runTotTdtDialog()
{
    totTdtDialog();
    applyTotTdt();
}

bool PlayAdaptationGroup::runDialogFor(QCheckBox& box)
{
    // An unchecked box needs no parameters, so it counts as accepted.
    if (!box.isChecked())
        return true;
    bool accepted = false;
    if (&box == m_totTdt)
        accepted = totTdtDialog();
    else if (&box == m_errorInsertion)
        accepted = errorInsertionDialog();
    else if (&box == m_subRange)
        accepted = subRangeDialog();
    // After a cancel the option stays off, while its earlier parameters remain in the members for
    // the next dialog.
    if (!accepted)
        box.setChecked(false);
    return accepted;
}

bool PlayAdaptationGroup::errorInsertionDialog()
{
    // The dialog works on a copy; m_errors only changes on OK.
    CErrorInsertion dialog(m_errors, this);
    if (m_dialogs.run(dialog) != QDialog::Accepted)
        return false;
    m_errors = dialog.values();
    return true;
}

bool PlayAdaptationGroup::subRangeDialog()
{
    // The permille pair becomes a SubRange for the dialog, and the accepted range is turned back
    // into permille.
    const SubRange shown = SubRange::fromPermille(m_subRangeStart, m_subRangeStop);
    CSubloop dialog(shown.start(), shown.stop(), this);
    if (m_dialogs.run(dialog) != QDialog::Accepted)
        return false;
    m_subRangeStart = dialog.range().startPermille();
    m_subRangeStop = dialog.range().stopPermille();
    return true;
}

bool PlayAdaptationGroup::totTdtDialog()
{
    // The dialog receives the current wall-clock time and the file's TOT/TDT time alongside the
    // stored mode and offset.
    CTotTdtDlg dialog(m_totTdtMode, m_totTdtOffset, static_cast<std::int64_t>(std::time(nullptr)), this);
    dialog.setFileTime(m_decoder.GetTotTdtTime());
    if (m_dialogs.run(dialog) != QDialog::Accepted)
        return false;
    m_totTdtMode = dialog.mode();
    m_totTdtOffset = dialog.offset();
    return true;
}

void PlayAdaptationGroup::applyErrorInsertion()
{
    // Distance and count go as unsigned 32-bit values into the decoder's 64-bit fields.
    const engine::ErrorInsertionValues values = m_errors;
    const int on = flag(*m_errorInsertion);
    m_change([values, on](CDecodeStream& decoder, std::uint64_t) {
        decoder.SetErrorInsertion(values.mode, std::int64_t{values.repeatAfter}, std::int64_t{values.number});
        decoder.EnableErrorInserion(on);
    });
}

void PlayAdaptationGroup::applySubRange()
{
    // The play engine takes the range at its next start or restart.
    if (m_subRange->isChecked()) {
        // The slider's value moves to the range start, which puts the position inside the new
        // range.
        m_slider.setSelection(m_subRangeStart, m_subRangeStop);
        m_slider.setValue(m_subRangeStart);
    } else {
        m_slider.clearSelection();
    }
}

void PlayAdaptationGroup::applyTotTdt()
{
    const int mode = m_totTdtMode;
    const std::int64_t offset = m_totTdtOffset;
    const int on = flag(*m_totTdt);
    m_change([mode, offset, on](CDecodeStream& decoder, std::uint64_t) {
        decoder.SetTimeMode(mode);
        decoder.SetTimeOffset(offset);
        decoder.EnableTOTTDTRestamp(on);
    });
    showAdaptAllCaption();
}

void PlayAdaptationGroup::applyPcr()
{
    // The PCR chains start again from here, and the PTS/DTS offset of the next loop counts the
    // part of the pass before this point as played.
    const int on = flag(*m_pcr);
    // bytesFromRangeStart is the position the change is applied at; with the default route it is
    // 0.
    m_change([on](CDecodeStream& decoder, std::uint64_t bytesFromRangeStart) {
        decoder.ResetPCRRestamp();
        decoder.ResetPTSDTSRestamp(static_cast<std::int64_t>(bytesFromRangeStart));
        decoder.EnablePCRRestamp(on);
        decoder.EnablePTSDTSRestamp(on);
    });
    showAdaptAllCaption();
}

void PlayAdaptationGroup::pcrToggled()
{
    applyPcr();
}

void PlayAdaptationGroup::continuityToggled()
{
    const int on = flag(*m_continuity);
    m_change([on](CDecodeStream& decoder, std::uint64_t) { decoder.EnableContRestamp(on); });
    showAdaptAllCaption();
}

void PlayAdaptationGroup::adaptAll()
{
    // The three boxes toggle together: if all are on they go off, otherwise all go on. For
    // example, PCR on with TOT/TDT off switches all three on.
    const bool on = !(m_pcr->isChecked() && m_totTdt->isChecked() && m_continuity->isChecked());
    m_pcr->setChecked(on);
    m_totTdt->setChecked(on);
    m_continuity->setChecked(on);
    // Switching on shows the TOT/TDT dialog; if it is cancelled, TOT/TDT goes off again while PCR
    // and continuity stay on.
    runDialogFor(*m_totTdt);
    applyTotTdt();
    continuityToggled();
    // Each option is then applied from its box, so the decoder matches the boxes, including a
    // cancelled TOT/TDT.
    applyPcr();
}

void PlayAdaptationGroup::showAdaptAllCaption()
{
    const bool allOn = m_pcr->isChecked() && m_totTdt->isChecked() && m_continuity->isChecked();
    // The caption says what a click will do: with all three on, it offers No Adaptation.
    m_adaptAll->setText(allOn ? QStringLiteral("No &Adaptation") : QStringLiteral("&Adapt all"));
}

}  // namespace zem::playback
