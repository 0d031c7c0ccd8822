/*
 * Builds a dialog that chooses where the restamped TOT/TDT time starts. It offers three radio
 * buttons in a button group whose ids are the modes, plus a date picker and a time picker. Every
 * mode change and every new file time goes through showMode. showMode enables the pickers only in
 * the picked-time mode and fills them with the time computed from the mode, the file time, the
 * opening moment and the offset. On OK, the mode and the picker contents become a new offset from
 * the opening moment.
 */
#include "zemstation/playback/TotTdtDlg.h"

#include "engine/PlayAdaptations.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/NumberedControl.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace zem::playback {

using engine::CalendarTime;
using engine::TotTdtStartTime;
using core::numbered;
using core::radio;

CTotTdtDlg::CTotTdtDlg(int mode, std::int64_t offset, std::int64_t now, QWidget* parent)
    : QDialog(parent),
      m_mode(TotTdtStartTime::clampMode(mode)),
      m_offset(offset),
      m_now(now),
      m_modes(new QButtonGroup(this)),
      m_time(numbered(new QTimeEdit, ids::totTdt::kTime)),
      m_date(numbered(new QDateEdit, ids::totTdt::kDate))
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("TOT / TDT Adaptation"));

    // One entry per radio: the mode becomes the button's id in the group, so idToggled reports
    // modes directly.
    const struct {
        int mode;
        int id;
        const char* caption;
    } modes[] = {{TotTdtStartTime::kModeFileTime, ids::totTdt::kFileTime, "&Original file time"},
                 {TotTdtStartTime::kModeCurrentTime, ids::totTdt::kCurrentTime, "&Current time"},
                 {TotTdtStartTime::kModeGivenTime, ids::totTdt::kGivenTime, "&Specifyed time"}};
    auto* radios = new QVBoxLayout;
    for (const auto& m : modes) {
        QRadioButton* button = radio(m.id, QString::fromLatin1(m.caption));
        m_modes->addButton(button, m.mode);
        radios->addWidget(button);
    }
    // This is checked before the toggle handler is connected, so it does not run showMode. The
    // constructor calls showMode once, at the end, after the pickers are set up.
    m_modes->button(m_mode)->setChecked(true);
    // In an exclusive group, idToggled also fires for the button being switched off. Only the
    // button switching on changes the mode.
    connect(m_modes, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            m_mode = id;
            showMode();
        }
    });

    // Seconds are shown so that a picked time comes back exactly as it was shown.
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_date->setCalendarPopup(true);

    auto* pickers = new QGridLayout;
    pickers->addWidget(m_date, 0, 0);
    pickers->addWidget(m_time, 0, 1);
    pickers->addWidget(new QLabel(QStringLiteral("UTC")), 0, 2);
    pickers->setColumnStretch(3, 1);

    auto* note = new QLabel(QStringLiteral("If activated, the TOT and TDT adaptation starts with the selected time.\n"
                                           "When the file loops, adaptation continues with that time sequence."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(radios);
    layout->addLayout(pickers);
    layout->addWidget(note);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    showMode();
}

// Until this is called, m_fileTime is 0. The pickers are refilled because they may be showing the
// file time.
void CTotTdtDlg::setFileTime(std::int64_t seconds)
{
    m_fileTime = seconds;
    showMode();
}

void CTotTdtDlg::showMode()
{
    // The pickers are editable only in the picked-time mode; in the other modes they just display
    // the computed time.
    m_time->setEnabled(m_mode == TotTdtStartTime::kModeGivenTime);
    m_date->setEnabled(m_mode == TotTdtStartTime::kModeGivenTime);
    // The time in seconds is split into calendar fields, then into the QDate and QTime the editors
    // take.
    const CalendarTime shown =
        TotTdtStartTime::toCalendar(TotTdtStartTime::shownTime(m_mode, m_fileTime, m_now, m_offset));
    m_date->setDate(QDate(shown.year, shown.month, shown.day));
    m_time->setTime(QTime(shown.hour, shown.minute, shown.second));
}

void CTotTdtDlg::accept()
{
    // The pickers are read in every mode, so in the other modes this is the time showMode put
    // there. offsetFor gets the mode and decides what the offset becomes.
    const QDate date = m_date->date();
    const QTime time = m_time->time();
    const CalendarTime picked{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
    m_offset = TotTdtStartTime::offsetFor(m_mode, picked, m_now);
    QDialog::accept();
}

}  // namespace zem::playback
