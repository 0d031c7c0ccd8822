#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class CDecodeStream;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace zem::recording {

// The "PID Table" dialog (157) of the record page: the PIDs the record page's decoder found in the
// stream's tables, each with a check box for the device's PID filter, ticked when the decoder has
// it selected. The operator ticks up to the table's capacity; "Left: %d" may go negative while
// ticking. OK makes the decoder's selection follow the ticks and gives the PIDs to write to the
// device: the first `capacity` ticked ones in list order. The page reads the device's table into
// the decoder before the dialog opens and writes the result after OK.
class CPidTblDlg final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 157;

    CPidTblDlg(CDecodeStream& decoder, int capacity, QWidget* parent = nullptr);

    // After OK: the PIDs for the device's table, at most the capacity of them.
    const std::vector<std::uint16_t>& pidsToWrite() const { return m_pidsToWrite; }
    // The rows' PIDs in list order, and whether each is ticked.
    int rowCount() const;
    std::uint16_t pidAt(int row) const;
    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);
    // "Clear ALL".
    void clearAll();

    void accept() override;

private:
    void fillRows();
    void showCounts();

    CDecodeStream& m_decoder;
    const int m_capacity;
    std::vector<std::uint16_t> m_pidsToWrite;
    QTreeWidget* m_list = nullptr;
    QLabel* m_selected = nullptr;
    QLabel* m_left = nullptr;
};

}  // namespace zem::recording
