#pragma once

// Which controls of a tab page are shown and enabled, per device type code and page mode. Each
// set keeps one array of controls x modes codes per device type (72 entries indexed by the type
// code, type 255 in entry 71); a type without an array gets code 1 for every control.

#include <array>

class QWidget;

namespace zem::shell {

class CDlgControlSet {
public:
    static constexpr int kTypeEntries = 72;
    static constexpr int kDemoTypeCode = 255;
    static constexpr int kDemoTypeEntry = 71;
    // What GetCode answers for a control index or mode the set does not have: leave it alone.
    static constexpr int kCodeUnchanged = 9;

    using TypeTable = std::array<const int*, kTypeEntries>;

    virtual ~CDlgControlSet() = default;

    virtual int GetControlCount() const = 0;
    virtual int GetModeCount() const = 0;
    virtual const int* GetControlIds() const = 0;
    // Code of control index `control` in `mode` for the selected device type; 1 when the type has
    // no array, kCodeUnchanged for an index or mode outside the set.
    virtual int GetCode(int control, int mode) const = 0;

    // Remembers the type and its array; codes outside 0..71 other than 255 have no array (device
    // info byte 0 comes from the shared store and is not trusted).
    void SelectDeviceType(int typeCode);
    int SelectedDeviceType() const { return m_typeCode; }
    // Sets every control of the page by the low 4 bits of its code; ids missing from the page are
    // skipped, and a mode outside the set changes nothing.
    void Apply(QWidget& page, int mode) const;
    // Selects the current board's device type and applies the set for `mode`. False, with nothing
    // applied, when there is no board. When the board's device information cannot be read the
    // type selected before stays.
    bool ApplyForCurrentBoard(QWidget& page, int mode);

protected:
    explicit CDlgControlSet(const TypeTable& table) : m_table(table) {}
    // The controls x modes array of the selected type, or null.
    const int* SelectedArray() const { return m_array; }
    // GetCode as the instances answer it: from the selected type's array, row by control, column
    // by mode.
    int CodeFromSelectedArray(int control, int mode) const;

private:
    const TypeTable& m_table;
    int m_typeCode = -1;
    const int* m_array = nullptr;
};

} // namespace zem::shell
