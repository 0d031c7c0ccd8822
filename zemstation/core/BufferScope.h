#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace zem::core {

// The buffer scope of both tab pages: how full the three buffers between the file and the
// device's output are, as three traces running from right to left, each 0..255 (full), with a
// caption and a legend per trace. The page gives it one sample per status tick.
class BufferScope final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTraces = 3;
    static constexpr int kFull = 255;

    explicit BufferScope(QWidget* parent = nullptr);

    // The legend of a trace: 0 the software ring, 1 the device's FIFO, 2 the transfers in flight.
    // An empty legend hides the trace's entry in the legend.
    void setLegend(int trace, const QString& text);
    QString legend(int trace) const;
    // One sample per trace, each kept within 0..kFull.
    void addSample(const std::array<int, kTraces>& levels);
    std::optional<std::array<int, kTraces>> latestSample() const;
    void clear();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QString, kTraces> m_legends;
    std::deque<std::array<int, kTraces>> m_samples;
};

// The device's own FIFO, of either direction.
inline constexpr std::uint32_t kDeviceFifoBytes = 8u << 20;

// The legends both pages give their scope: "Software %dMb" with the driver's ring of the page's
// direction, "Hardware %dMb" with the device's FIFO, "Lowlevel %dMb" with the play transfers'
// capacity (no entry when there is none).
void showScopeLegends(BufferScope& scope, std::uint32_t ringBytes, std::uint32_t transferCapacityBytes);

}  // namespace zem::core
