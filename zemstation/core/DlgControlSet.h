#pragma once

// Which controls of a tab page are shown and enabled, per device type code and page mode. Each
// set keeps one array of controls x modes codes per device type (72 entries indexed by the type
// code, type 255 in entry 71); a type without an array gets code 1 for every control.

#include <array>
#include <cstddef>
#include <initializer_list>

class QWidget;

namespace zem::core {

class CDlgControlSet {
public:
    static constexpr int kTypeEntries = 72;
    static constexpr int kDemoTypeCode = 255;
    static constexpr int kDemoTypeEntry = 71;
    // What code answers for a control index or mode the set does not have: leave it alone.
    static constexpr int kCodeUnchanged = 9;

    using TypeTable = std::array<const int*, kTypeEntries>;

    virtual ~CDlgControlSet() = default;

    virtual int controlCount() const = 0;
    virtual int modeCount() const = 0;
    virtual const int* controlIds() const = 0;
    // Code of control index `control` in `mode` for the selected device type; 1 when the type has
    // no array, kCodeUnchanged for an index or mode outside the set.
    virtual int code(int control, int mode) const = 0;

    // Remembers the type and its array; codes outside 0..71 other than 255 have no array (device
    // info byte 0 comes from the shared store and is not trusted).
    void selectDeviceType(int typeCode);
    int selectedDeviceType() const { return m_typeCode; }
    // Sets every control of the page by the low 4 bits of its code; ids missing from the page are
    // skipped, and a mode outside the set changes nothing.
    void apply(QWidget& page, int mode) const;
    // Selects the current board's device type and applies the set for `mode`. False, with nothing
    // applied, when there is no board. When the board's device information cannot be read the
    // type selected before stays.
    bool applyForCurrentBoard(QWidget& page, int mode);

protected:
    explicit CDlgControlSet(const TypeTable& table) : m_table(table) {}
    // code as the instances answer it: from the selected type's array, row by control, column
    // by mode.
    int codeFromSelectedArray(int control, int mode) const;

private:
    const TypeTable& m_table;
    int m_typeCode = -1;
    const int* m_array = nullptr;
};

// A control set kept in constant arrays, as the two pages' sets are: the id list, and per device
// type an array of controls x modes codes. The array types carry their sizes, so a table of the
// wrong shape does not compile.
template <int Controls, int Modes>
class ControlSetTable : public CDlgControlSet {
public:
    static constexpr int kControlCount = Controls;
    static constexpr int kModeCount = Modes;
    using Ids = int[Controls];
    using Codes = int[Controls * Modes];
    // One array and the device type codes that share it.
    struct TypeEntry {
        std::initializer_list<int> typeCodes;
        const Codes& codes;
    };

    int controlCount() const override { return Controls; }
    int modeCount() const override { return Modes; }
    const int* controlIds() const override { return m_ids; }
    int code(int control, int mode) const override { return codeFromSelectedArray(control, mode); }

    // The table of `entries`, the demo board's type code in its entry.
    static TypeTable makeTypeTable(std::initializer_list<TypeEntry> entries)
    {
        TypeTable table{};
        for (const TypeEntry& entry : entries)
            for (const int typeCode : entry.typeCodes)
                table.at(static_cast<std::size_t>(typeCode == kDemoTypeCode ? kDemoTypeEntry : typeCode)) = entry.codes;
        return table;
    }

protected:
    ControlSetTable(const Ids& ids, const TypeTable& table) : CDlgControlSet(table), m_ids(ids) {}

private:
    const Ids& m_ids;
};

} // namespace zem::core
