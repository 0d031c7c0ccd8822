/*
 * Builds the play sub range dialog, in which two percent spin boxes and a Reset button edit an
 * engine::SubRange held by value. Every edit goes to m_range first, and its setters decide the
 * values that are kept. showRange then writes both ends back into the boxes, so a box shows any
 * end that m_range moved. Callers read range() once the dialog has closed.
 */
#include "zemstation/playback/SubloopDlg.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/NumberedControl.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zem::playback {

using engine::SubRange;
using core::numbered;

namespace {

// Gives the spin box its control id, a lowest..highest range and a " %" suffix.
QSpinBox* percentEdit(int id, int lowest, int highest)
{
    auto* edit = numbered(new QSpinBox, id);
    edit->setRange(lowest, highest);
    edit->setSuffix(QStringLiteral(" %"));
    return edit;
}

}  // namespace

CSubloop::CSubloop(int startPercent, int stopPercent, QWidget* parent)
    : QDialog(parent),
      m_range(startPercent, stopPercent),
      m_start(percentEdit(ids::subloop::kStart, 0, SubRange::kStartMax)),
      m_stop(percentEdit(ids::subloop::kStop, SubRange::kStopMin, SubRange::kStopMax))
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("Play sub range"));

    auto* reset = numbered(new QPushButton(QStringLiteral("Reset")), ids::subloop::kReset);
    // Without this, Reset could become the dialog's default button while it has focus, and Enter
    // would reset instead of accepting.
    reset->setAutoDefault(false);
    connect(reset, &QPushButton::clicked, this, [this] {
        m_range.reset();
        showRange();
    });
    connect(m_start, &QSpinBox::valueChanged, this, [this](int value) {
        // setStart may also move the stop end, so both boxes are refreshed rather than only this
        // one.
        m_range.setStart(value);
        showRange();
    });
    connect(m_stop, &QSpinBox::valueChanged, this, [this](int value) {
        m_range.setStop(value);
        showRange();
    });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Start loop at: (%)"), m_start);
    form->addRow(QStringLiteral("Stop loop at: (%)"), m_stop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->addButton(reset, QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // m_range was built from the arguments and may have adjusted them, so the boxes start from its
    // values and not from startPercent and stopPercent.
    showRange();
}

void CSubloop::showRange()
{
    // Blocked so that setValue does not emit valueChanged and feed the shown values back through
    // setStart and setStop.
    const QSignalBlocker blockStart(m_start);
    const QSignalBlocker blockStop(m_stop);
    m_start->setValue(m_range.start());
    m_stop->setValue(m_range.stop());
}

}  // namespace zem::playback
