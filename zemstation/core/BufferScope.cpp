/*
 * Keeps a rolling history of up to 1024 three-level samples and paints them as traces on a dark
 * panel, newest at the right edge. Each sample is clamped to 0..255 on entry and triggers a
 * repaint. Every legend with text takes a row above the plot, pushing the plot down.
 * showScopeLegends fills the three legends from buffer sizes in whole mebibytes.
 */
#include "zemstation/core/BufferScope.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zem::core {

namespace {

// Enough samples for the widest plot area a screen gives the scope; older ones are dropped.
constexpr std::size_t kHistory = 1024;

// One colour per trace index, used for both the legend swatch and the plotted line.
const std::array<QColor, BufferScope::kTraces> kTraceColours = {QColor(0x4c, 0xc3, 0xff), QColor(0x7d, 0xdc, 0x6a),
                                                                 QColor(0xff, 0xb3, 0x40)};

}  // namespace

BufferScope::BufferScope(QWidget* parent)
    : QWidget(parent), m_legends{QStringLiteral("Software"), QStringLiteral("Hardware"), QStringLiteral("LowLevel")}
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void BufferScope::setLegend(int trace, const QString& text)
{
    // Out-of-range trace numbers are ignored here, and legend() returns an empty string for them.
    if (trace >= 0 && trace < kTraces) {
        m_legends[static_cast<std::size_t>(trace)] = text;
        update();
    }
}

QString BufferScope::legend(int trace) const
{
    return trace >= 0 && trace < kTraces ? m_legends[static_cast<std::size_t>(trace)] : QString();
}

void BufferScope::addSample(const std::array<int, kTraces>& levels)
{
    std::array<int, kTraces> kept{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        kept[i] = std::clamp(levels[i], 0, kFull);
    m_samples.push_back(kept);
    // When the 1025th sample arrives the oldest is dropped, so at most 1024 are held.
    if (m_samples.size() > kHistory)
        m_samples.pop_front();
    update();
}

std::optional<std::array<int, BufferScope::kTraces>> BufferScope::latestSample() const
{
    if (m_samples.empty())
        return std::nullopt;
    return m_samples.back();
}

void BufferScope::clear()
{
    m_samples.clear();
    update();
}

QSize BufferScope::sizeHint() const
{
    return {170, 120};
}

QSize BufferScope::minimumSizeHint() const
{
    return {130, 90};
}

void BufferScope::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();

    // Shrinking by one pixel keeps the right and bottom border lines inside the widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(frame, QColor(0x1c, 0x23, 0x2b));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);

    painter.setPen(QColor(0xe0, 0xe6, 0xeb));
    painter.drawText(QRect(6, 3, width() - 12, line), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Buffers"));

    // One legend row per trace with a text, in the trace's colour.
    int legendRows = 0;
    for (int trace = 0; trace < kTraces; ++trace) {
        const QString& text = m_legends[static_cast<std::size_t>(trace)];
        if (text.isEmpty())
            continue;
        // The caption takes row 0, so legend rows start one line down and hidden legends leave no
        // gap: with legend 1 empty, legend 2 draws in the second row.
        const int y = 3 + line * (1 + legendRows++);
        painter.fillRect(QRect(8, y + line / 2 - 1, 10, 3), kTraceColours[static_cast<std::size_t>(trace)]);
        painter.setPen(QColor(0xc8, 0xd0, 0xd8));
        painter.drawText(QRect(22, y, width() - 28, line), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    // The plot starts below the caption and legend rows: with a 14-pixel line and three legends it
    // begins at y 62 and is 68 pixels shorter than the widget.
    const QRect plot(6, 6 + line * (1 + legendRows), width() - 12, height() - 12 - line * (1 + legendRows));
    // When the plot is too small, the caption and legends stay but no grid or traces are drawn.
    if (plot.height() < 8 || plot.width() < 8)
        return;
    painter.setPen(QPen(QColor(0x3a, 0x46, 0x52), 1, Qt::DotLine));
    for (int quarter = 0; quarter <= 4; ++quarter) {
        // Five dotted lines at 0, 25, 50, 75 and 100 percent of the plot height.
        const int y = plot.bottom() - plot.height() * quarter / 4;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }

    // Newest sample at the right edge, one pixel per sample.
    const auto shown = std::min<std::size_t>(m_samples.size(), static_cast<std::size_t>(plot.width()));
    // A line needs two points, so with fewer than two samples no trace is drawn.
    for (std::size_t trace = 0; trace < kTraces && shown > 1; ++trace) {
        QPainterPath path;
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& sample = m_samples[m_samples.size() - shown + i];
            const qreal x = plot.right() - static_cast<qreal>(shown - 1 - i);
            // Level 0 maps to the plot bottom and 255 to its top; 255 times the height over 255
            // reaches the top exactly.
            const qreal y = plot.bottom() - static_cast<qreal>(sample[trace]) * plot.height() / kFull;
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        painter.setPen(QPen(kTraceColours[trace], 1.5));
        painter.drawPath(path);
    }
}

void showScopeLegends(BufferScope& scope, std::uint32_t ringBytes, std::uint32_t transferCapacityBytes)
{
    constexpr int kMebibyteShift = 20;
    // Shifting by 20 truncates to whole mebibytes, so a 12.5 MiB ring shows as 12 and anything
    // under 1 MiB as 0.
    scope.setLegend(0, QStringLiteral("Software %1Mb").arg(ringBytes >> kMebibyteShift));
    scope.setLegend(1, QStringLiteral("Hardware %1Mb").arg(kDeviceFifoBytes >> kMebibyteShift));
    // A zero capacity gives an empty legend, which hides only the legend entry; the third trace is
    // still plotted.
    scope.setLegend(2, transferCapacityBytes != 0 ? QStringLiteral("Lowlevel %1Mb").arg(transferCapacityBytes >> kMebibyteShift)
                                                  : QString());
}

}  // namespace zem::core
