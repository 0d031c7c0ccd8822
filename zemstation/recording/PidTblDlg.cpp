/*
 * Fills a checkable, sortable list with every PID the decoder reports as known, ticked where the
 * decoder has it selected. Each tick change recounts the selected and remaining slots against the
 * capacity. On OK, every row's tick goes to the decoder's PID filter. Ticked PIDs, in the list's
 * current order, are collected up to the capacity.
 */
#include "zemstation/recording/PidTblDlg.h"

#include "zemstation/core/NumberedControl.h"

#include "streamlens/DecodeStream.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zem::recording {

namespace {

constexpr int kListId = 1225;
constexpr int kMaxId = 1228;
constexpr int kSelectedId = 1230;
constexpr int kLeftId = 1231;
constexpr int kClearAllId = 1286;
// PIDs run 0..8191, the 13-bit transport stream PID range, and every value is asked about.
constexpr int kPidCount = 8192;
constexpr int kSelColumn = 0;
constexpr int kPidColumn = 1;

// Sorts by the PID's value, not its text: "100" after "20".
class PidItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // When the PID column is the sort column, rows compare by the stored integer. Any other column
    // falls back to the base comparison.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // An item not yet in a tree has no sort column, so it compares by PID.
        const int column = treeWidget() ? treeWidget()->sortColumn() : kPidColumn;
        if (column == kPidColumn)
            return data(kPidColumn, Qt::UserRole).toInt() < other.data(kPidColumn, Qt::UserRole).toInt();
        return QTreeWidgetItem::operator<(other);
    }
};

}  // namespace

CPidTblDlg::CPidTblDlg(CDecodeStream& decoder, int capacity, QWidget* parent)
    : QDialog(parent), m_decoder(decoder), m_capacity(capacity)
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("PID Table"));

    m_list = core::numbered(new QTreeWidget, kListId);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Sel."), QStringLiteral("Pid")});
    m_list->setRootIsDecorated(false);
    m_list->header()->resizeSection(kSelColumn, 35);
    m_list->header()->resizeSection(kPidColumn, 80);
    m_list->setToolTip(QStringLiteral("Click the Pid header to sort the table"));

    m_selected = core::label(kSelectedId, QString());
    m_left = core::label(kLeftId, QString());
    auto* clear = core::numbered(new QPushButton(QStringLiteral("Clear ALL")), kClearAllId);
    connect(clear, &QPushButton::clicked, this, &CPidTblDlg::clearAll);

    auto* counts = new QVBoxLayout;
    counts->addWidget(core::label(kMaxId, QStringLiteral("Max: %1").arg(capacity)));
    counts->addWidget(m_selected);
    counts->addWidget(m_left);
    counts->addWidget(clear);
    counts->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPidTblDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPidTblDlg::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    row->addLayout(counts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // Rows are added before sorting is enabled, so the list is sorted once in ascending PID order
    // rather than on each insertion.
    fillRows();
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(kPidColumn, Qt::AscendingOrder);
    // Every tick counts at once; the counts are not limited while ticking.
    connect(m_list, &QTreeWidget::itemChanged, this, &CPidTblDlg::showCounts);
    showCounts();
}

void CPidTblDlg::fillRows()
{
    for (int pid = 0; pid < kPidCount; ++pid) {
        int selected = 0;
        // Only a return of 1 adds a row. The call also fills selected, which decides the initial
        // tick.
        if (m_decoder.IsPidKnown(pid, selected) != 1)
            continue;
        auto* item = new PidItem(m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kSelColumn, selected ? Qt::Checked : Qt::Unchecked);
        item->setText(kPidColumn, QString::number(pid));
        // The integer stored under UserRole drives both the numeric sort and pidAt, so the
        // displayed text is never parsed back.
        item->setData(kPidColumn, Qt::UserRole, pid);
    }
}

int CPidTblDlg::rowCount() const
{
    return m_list->topLevelItemCount();
}

// Row indexes follow the list's current order, which changes if the operator re-sorts it by either
// column.
std::uint16_t CPidTblDlg::pidAt(int row) const
{
    return static_cast<std::uint16_t>(m_list->topLevelItem(row)->data(kPidColumn, Qt::UserRole).toInt());
}

bool CPidTblDlg::isTicked(int row) const
{
    return m_list->topLevelItem(row)->checkState(kSelColumn) == Qt::Checked;
}

void CPidTblDlg::setTicked(int row, bool ticked)
{
    m_list->topLevelItem(row)->setCheckState(kSelColumn, ticked ? Qt::Checked : Qt::Unchecked);
}

// Each untick emits itemChanged, so the counts are recomputed after every row.
void CPidTblDlg::clearAll()
{
    for (int row = 0; row < rowCount(); ++row)
        setTicked(row, false);
}

void CPidTblDlg::showCounts()
{
    int ticked = 0;
    for (int row = 0; row < rowCount(); ++row)
        ticked += isTicked(row) ? 1 : 0;
    m_selected->setText(QStringLiteral("Selected: %1").arg(ticked));
    // This is not clamped. With capacity 16 and 20 rows ticked, it shows "Left: -4".
    m_left->setText(QStringLiteral("Left: %1").arg(m_capacity - ticked));
}

void CPidTblDlg::accept()
{
    // The list is cleared so that a second OK does not append to the previous result.
    m_pidsToWrite.clear();
    for (int row = 0; row < rowCount(); ++row) {
        const bool ticked = isTicked(row);
        // The decoder's filter follows every row, including ticks beyond the capacity.
        m_decoder.SetPidFilter(pidAt(row), ticked ? 1 : 0);
        // Only the write list is capped. With capacity 2 and PIDs 100, 200 and 300 ticked in
        // order, the decoder selects all three but only 100 and 200 are written.
        if (ticked && static_cast<int>(m_pidsToWrite.size()) < m_capacity)
            m_pidsToWrite.push_back(pidAt(row));
    }
    QDialog::accept();
}

}  // namespace zem::recording
