/*
 * Edits a copy of the error-insertion values. The mode combo writes m_values.mode as soon as the
 * selection changes, while the two counts are read from their edits only on OK. accept parses both
 * counts, shows the parsed numbers back in the edits and then closes the dialog.
 */
#include "zemstation/playback/ErrorInsertionDlg.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/NumberedControl.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zem::playback {

using engine::ErrorInsertionValues;
using core::numbered;

namespace {

QLineEdit* countEdit(int id, std::uint32_t value, QObject* owner)
{
    auto* edit = numbered(new QLineEdit(QString::number(value)), id);
    // Digits only; the range is kept at OK, where a value beyond it is brought to its end.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), owner));
    return edit;
}

}  // namespace

CErrorInsertion::CErrorInsertion(const ErrorInsertionValues& values, QWidget* parent)
    : QDialog(parent),
      m_values(values),
      m_mode(numbered(new QComboBox, ids::errorInsertion::kMode)),
      m_number(countEdit(ids::errorInsertion::kNumber, values.number, this)),
      m_repeatAfter(countEdit(ids::errorInsertion::kRepeatAfter, values.repeatAfter, this))
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("Error Insertion"));

    m_mode->addItem(QStringLiteral("Bit Error"), ErrorInsertionValues::kModeBit);
    m_mode->addItem(QStringLiteral("Byte Error"), ErrorInsertionValues::kModeByte);
    m_mode->addItem(QStringLiteral("Packet Error"), ErrorInsertionValues::kModePacket);
    // The stored mode is clamped before it is looked up, and the clamped value is what values()
    // returns even if the combo is never touched.
    m_values.mode = ErrorInsertionValues::clampMode(values.mode);
    m_mode->setCurrentIndex(m_mode->findData(m_values.mode));
    // Each combo entry carries its mode constant as data, so the mode follows the selected entry
    // rather than its position.
    connect(m_mode, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_values.mode = m_mode->itemData(index).toInt(); });

    auto* form = new QFormLayout;
    form->addRow(m_mode);
    form->addRow(QStringLiteral("Number of Bits / Bytes / Packets"), m_number);
    form->addRow(QStringLiteral("Repeate after xxx Bits / Bytes / Packets"), m_repeatAfter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CErrorInsertion::accept()
{
    m_values.number = ErrorInsertionValues::parseCount(m_number->text().toStdString());
    m_values.repeatAfter = ErrorInsertionValues::parseCount(m_repeatAfter->text().toStdString());
    // The edits are rewritten with the parsed counts, so a typed value beyond the range shows as
    // the value actually kept.
    m_number->setText(QString::number(m_values.number));
    m_repeatAfter->setText(QString::number(m_values.repeatAfter));
    QDialog::accept();
}

}  // namespace zem::playback
