/*
 * Keeps the "Bitrates" group's edits, the file model and the board registers in step. Typed text
 * is parsed into optional numbers and handed to PlayBitrates::validate, whose result colours each
 * edit and may rewrite the output edit. Only while the page is active is that result stored in the
 * file model and written to the output bitrate words. The re-mux box flips one bit of the play
 * config word and then revalidates. Burst mode and size write the burst size word, capped at the
 * file's packet size; the show methods fill the edits from values the caller passes in.
 */
#include "zemstation/playback/PlayBitrateGroup.h"

#include "engine/PlayConfigWord.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/BoardRegisters.h"
#include "zemstation/playback/UnitLabel.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <optional>

namespace zem::playback {

using engine::PlayBitrates;
using engine::StreamFileKind;
namespace playconfig = engine::playconfig;
using core::checkBox;
using core::label;
using core::numbered;

namespace {

// "D&efault" falls back to this when there is no measured bitrate.
constexpr unsigned kFallbackBitrate = 40'000'000;

// Bitrates and burst sizes are typed as unsigned decimal numbers; their ranges are checked by the
// validation, which colours rather than refuses.
QLineEdit* numberEdit(int id, QObject* owner)
{
    auto* edit = numbered(new QLineEdit, id);
    // Up to ten digits pass, so empty text and numbers above UINT32_MAX are still accepted here;
    // empty text fails typedNumber, and the range is left to PlayBitrates::validate.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), owner));
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

std::optional<std::uint64_t> typedNumber(const QLineEdit& edit)
{
    bool ok = false;
    // Empty or unparsable text gives nullopt, which validate receives as no value rather than as
    // zero.
    const qulonglong value = edit.text().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

void showValidity(QLineEdit& edit, bool valid)
{
    // A valid edit goes back to the default palette, so a corrected value loses its colour; an
    // invalid one keeps its palette with only the Base role changed.
    if (valid) {
        edit.setPalette(QPalette());
        return;
    }
    QPalette coloured = edit.palette();
    coloured.setColor(QPalette::Base, PlayBitrateGroup::invalidColour());
    edit.setPalette(coloured);
}

}  // namespace

QColor PlayBitrateGroup::invalidColour()
{
    return {0xff, 0xc4, 0xc4};
}

PlayBitrateGroup::PlayBitrateGroup(engine::PlayFileModel& file, core::PageDialogs& dialogs, QWidget* parent)
    : QGroupBox(QStringLiteral("Bitrates"), parent),
      m_file(file),
      m_dialogs(dialogs),
      m_fileBitrate(numberEdit(ids::kFileBitrate, this)),
      m_outputBitrate(numberEdit(ids::kOutputBitrate, this)),
      m_remux(checkBox(ids::kRemux, QStringLiteral("&Re-mux (Hw)"))),
      m_burstMode(checkBox(ids::kBurstMode, QStringLiteral("&Burstmode"))),
      m_burstSize(numberEdit(ids::kBurstSize, this)),
      m_rfBitrate(label(ids::kRfBitrate, QStringLiteral("0")))
{
    // Not validated yet: no colour shows and nothing is written until the first edit or
    // showFileBitrates.
    m_fileBitrate->setText(QString::number(m_file.fileBitrateEdit()));
    m_outputBitrate->setText(QString::number(m_file.outputBitrateEdit()));
    // Room for the largest bitrate, 214000000, and no more: the group stays as wide as it needs.
    const int digits = m_fileBitrate->fontMetrics().horizontalAdvance(QStringLiteral("000000000")) + 14;
    for (QLineEdit* edit : {m_fileBitrate, m_outputBitrate})
        edit->setFixedWidth(digits);
    // The output edit is enabled only with re-mux (remuxClicked, showRemux), and the burst size
    // only with burst mode.
    m_outputBitrate->setEnabled(false);
    // 1 matches what burstSizeChanged writes with burst mode off.
    m_burstSize->setText(QStringLiteral("1"));
    m_burstSize->setFixedWidth(m_burstSize->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    m_burstSize->setEnabled(false);

    auto* defaults = numbered(new QPushButton(QStringLiteral("D&efault")), ids::kDefaultBitrates);
    auto* fileCaption = label(ids::kFileBitrateCaption, QStringLiteral("&File:"));
    fileCaption->setBuddy(m_fileBitrate);
    auto* outputCaption = label(ids::kOutputBitrateCaption, QStringLiteral("&Out:"));
    outputCaption->setBuddy(m_outputBitrate);

    auto* layout = new QGridLayout(this);
    layout->addWidget(fileCaption, 0, 0);
    layout->addWidget(m_fileBitrate, 0, 1);
    layout->addWidget(unitBeside(*m_fileBitrate, QStringLiteral("bit/s")), 0, 2);
    layout->addWidget(defaults, 0, 3);
    layout->addWidget(outputCaption, 1, 0);
    layout->addWidget(m_outputBitrate, 1, 1);
    layout->addWidget(unitBeside(*m_outputBitrate, QStringLiteral("bit/s")), 1, 2);
    layout->addWidget(m_remux, 1, 3);
    layout->addWidget(m_burstMode, 2, 0);
    auto* burstRow = new QHBoxLayout;
    burstRow->addWidget(label(ids::kBurstSizeCaption, QStringLiteral("Size")));
    burstRow->addWidget(m_burstSize);
    burstRow->addWidget(unitBeside(*m_burstSize, QStringLiteral("bytes")));
    burstRow->addStretch();
    layout->addLayout(burstRow, 2, 1, 1, 3);
    layout->addWidget(label(ids::kRfCaption, QStringLiteral("RF:")), 3, 0);
    layout->addWidget(m_rfBitrate, 3, 1, Qt::AlignRight);
    layout->addWidget(unitBeside(*m_rfBitrate, QStringLiteral("bit/s")), 3, 2);

    connect(defaults, &QPushButton::clicked, this, &PlayBitrateGroup::takeDefaults);
    // textEdited fires only for typing, not for setText, so validate rewriting the output edit
    // does not call validate again.
    connect(m_fileBitrate, &QLineEdit::textEdited, this, [this] { validate(); });
    connect(m_outputBitrate, &QLineEdit::textEdited, this, [this] { validate(); });
    connect(m_remux, &QCheckBox::clicked, this, &PlayBitrateGroup::remuxClicked);
    connect(m_burstMode, &QCheckBox::clicked, this, [this](bool on) {
        m_burstSize->setEnabled(on);
        burstSizeChanged();
    });
    // editingFinished comes on Return or focus loss with accepted text; toggling the box calls
    // burstSizeChanged itself, so the size is written at once.
    connect(m_burstSize, &QLineEdit::editingFinished, this, &PlayBitrateGroup::burstSizeChanged);
}

void PlayBitrateGroup::setKind(StreamFileKind kind)
{
    // Only stored: the new kind is used by the next validate, whether from an edit, a call or
    // setActive.
    m_kind = kind;
}

void PlayBitrateGroup::setParallelLvds(bool on)
{
    m_parallelLvds = on;
    // Revalidated at once because the maximum changes; while active this may rewrite the board
    // words.
    validate();
}

void PlayBitrateGroup::setActive(bool active)
{
    // Leaving the page only stops validate from writing; the edits and the model keep their
    // values.
    m_active = active;
    if (!active)
        return;
    // A page shown with a bitrate no output can play starts from the common default instead.
    const std::uint64_t maximum = PlayBitrates::maximumFor(m_parallelLvds);
    const unsigned file = m_file.fileBitrateEdit();
    // For example, a file bitrate above maximumFor(m_parallelLvds) sets both model values and both
    // edits to 40,000,000, even when the output bitrate itself was in range.
    if (file < PlayBitrates::kMinimum || file > maximum) {
        m_file.setFileBitrateEdit(kFallbackBitrate);
        m_file.setOutputBitrateEdit(kFallbackBitrate);
        m_fileBitrate->setText(QString::number(kFallbackBitrate));
        m_outputBitrate->setText(QString::number(kFallbackBitrate));
    }
    // m_active is already true, so this validation stores the values and writes them to the board.
    validate();
}

bool PlayBitrateGroup::remux() const
{
    return m_remux->isChecked();
}

void PlayBitrateGroup::showRemux(bool on, std::uint32_t boardOutputBitrate)
{
    m_remux->setChecked(on);
    m_outputBitrate->setEnabled(on);
    if (on) {
        m_file.setOutputBitrateEdit(boardOutputBitrate);
        m_outputBitrate->setText(QString::number(boardOutputBitrate));
    }
}

void PlayBitrateGroup::showBurstSize(std::uint32_t burstSize)
{
    // 0 is lifted to 1, so both show burst mode off with size 1; 188 checks the box, enables the
    // edit and shows 188.
    burstSize = std::max<std::uint32_t>(burstSize, 1);
    m_burstMode->setChecked(burstSize > 1);
    m_burstSize->setEnabled(burstSize > 1);
    m_burstSize->setText(QString::number(burstSize));
}

void PlayBitrateGroup::showBoardBitrates(std::uint32_t fileBitrate, std::uint32_t outputBitrate)
{
    // The model comes first because showFileBitrates fills the edits from it.
    m_file.setFileBitrateEdit(fileBitrate);
    m_file.setOutputBitrateEdit(outputBitrate);
    showFileBitrates();
}

void PlayBitrateGroup::setRfBitrate(int bitsPerSecond)
{
    m_rfBitrate->setText(QString::number(bitsPerSecond));
}

void PlayBitrateGroup::showFileBitrates()
{
    m_fileBitrate->setText(QString::number(m_file.fileBitrateEdit()));
    m_outputBitrate->setText(QString::number(m_file.outputBitrateEdit()));
    validate();
}

PlayBitrates::Result PlayBitrateGroup::validate()
{
    PlayBitrates::Input input;
    input.kind = m_kind;
    // The typed text is validated, not the model, so an edit is checked as it stands while being
    // typed.
    input.file = typedNumber(*m_fileBitrate);
    input.output = typedNumber(*m_outputBitrate);
    input.remux = m_remux->isChecked();
    input.maximum = PlayBitrates::maximumFor(m_parallelLvds);
    const PlayBitrates::Result result = PlayBitrates::validate(input);

    showValidity(*m_fileBitrate, result.fileValid);
    showValidity(*m_outputBitrate, result.outputValid);
    // When the result says the output follows the file, the output edit takes the computed output
    // bitrate.
    if (result.outputFollowsFile)
        m_outputBitrate->setText(QString::number(result.outputBitrate));

    // Only a page being shown takes the values and brings them into range: a page being set up
    // or left keeps what it was given, for the range check when it is shown.
    if (m_active) {
        // The result's bitrates go to the model, not the typed text.
        m_file.setFileBitrateEdit(result.fileBitrate);
        m_file.setOutputBitrateEdit(result.outputBitrate);
        core::BoardRegisters::change(
            [&](QVREGISTRY& registers, const _QVDEVICEINFO&) {
                // Word 2 is written only when the result carries it; the output word is rebuilt
                // each time from the output bitrate and the 16-byte padding bit already set in the
                // play config word.
                if (result.word2)
                    registers.words[qvapi::kWordOutputFileBitrate] = *result.word2;
                const bool padded = (registers.words[qvapi::kWordPlayConfig] & playconfig::kPadding16) != 0;
                registers.words[qvapi::kWordOutputBitrate] = PlayBitrates::outputWord(result.outputBitrate, padded);
            },
            core::BoardRegisters::Write::Changed);
    }
    return result;
}

void PlayBitrateGroup::takeDefaults()
{
    // The test packet generator gets file bitrate 0 and the measured value as output, even if that
    // is 0; other kinds fall back to 40,000,000 when nothing was measured.
    const auto measured = static_cast<unsigned>(m_file.measuredBitrate());
    if (m_kind == StreamFileKind::HwTestPackets) {
        m_file.setFileBitrateEdit(0);
        m_file.setOutputBitrateEdit(measured);
    } else {
        const unsigned bitrate = measured != 0 ? measured : kFallbackBitrate;
        m_file.setFileBitrateEdit(bitrate);
        m_file.setOutputBitrateEdit(bitrate);
    }
    // showFileBitrates validates, so while active the defaults reach the board too.
    showFileBitrates();
}

void PlayBitrateGroup::remuxClicked(bool on)
{
    m_outputBitrate->setEnabled(on);
    core::BoardRegisters::change(
        [on](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            // Only the remux bit changes; the other bits, the padding bit validate reads among
            // them, are kept.
            const std::uint32_t word = registers.words[qvapi::kWordPlayConfig];
            registers.words[qvapi::kWordPlayConfig] = on ? word | playconfig::kRemux : word & ~playconfig::kRemux;
        },
        core::BoardRegisters::Write::Changed);
    validate();
}

void PlayBitrateGroup::burstSizeChanged()
{
    // Empty text writes nothing, even with burst mode off, so clearing the edit leaves the board's
    // size as it was.
    if (m_burstSize->text().isEmpty())
        return;
    std::uint32_t burstSize = 1;
    if (m_burstMode->isChecked()) {
        // Values above 32 bits are clamped to UINT32_MAX first; with packetSize 188, a typed 500
        // warns, becomes 188 and is shown as 188.
        burstSize = static_cast<std::uint32_t>(std::min<qulonglong>(m_burstSize->text().toULongLong(), UINT32_MAX));
        // Without a known packet size (no file examined) there is nothing to limit it to.
        const int packetSize = m_file.packetSize();
        if (packetSize > 0 && burstSize > static_cast<std::uint32_t>(packetSize)) {
            m_dialogs.show(this, QMessageBox::Warning, QString::fromLatin1(kBurstSizeText).arg(packetSize));
            burstSize = static_cast<std::uint32_t>(packetSize);
            m_burstSize->setText(QString::number(burstSize));
        }
    }
    core::BoardRegisters::change(
        [burstSize](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            registers.words[qvapi::kWordOutputBurstSize] = burstSize;
        },
        core::BoardRegisters::Write::Forced);
}

}  // namespace zem::playback
