#include "qvapi/IirFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct Prototype {
    double k; // frequency scaling of the design frequency
    double d; // damping of each second-order section
};

// Rows by sections / 2: one pair for every section of the cascade.
constexpr Prototype kButterworth[3] = {{1.0, 1.414213562}, {1.0, 1.847759}, {1.0, 1.931852}};
constexpr Prototype kBessel[3] = {{1.2736, 1.73205}, {1.4192, 1.91608}, {1.606, 1.95963}};

// Outputs dropped per section when the filter is preloaded: enough for the slowest design to
// settle at the preload value.
constexpr int kPreloadRunsPerSection = 20;

} // namespace

namespace {

Prototype prototypeFor(int sections, int prototype)
{
    const int n = std::clamp(sections, 1, CIIRFilter::kMaxSections);
    return (prototype != 0 ? kButterworth : kBessel)[n / 2];
}

} // namespace

double CIIRFilter::designFrequency(double cutoff, int sections, int prototype)
{
    return cutoff * prototypeFor(sections, prototype).k;
}

void CIIRFilter::Design(double sampleRate, double cutoff, int sections, int prototype, bool highPass, double preload)
{
    const int n = std::clamp(sections, 1, kMaxSections);
    const Prototype pair = prototypeFor(n, prototype);
    const double fs = sampleRate;
    const double sigma = highPass ? -1.0 : 1.0;

    m_sections = n;
    m_gain = 1.0;
    for (int i = 0; i < n; ++i) {
        m_w1[i] = 0.0;
        m_w2[i] = 0.0;
        // Analogue section 1 / (s^2 + d s + 1): numerator a0..a2, denominator b0..b2.
        double a0 = 1.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double b0 = 1.0;
        double b1 = pair.d;
        double b2 = 1.0;
        const double f = cutoff * pair.k;
        const double t = std::tan(std::numbers::pi * f / fs);
        const double omega = highPass ? 2.0 * fs / t : 2.0 * fs * t; // prewarped
        a1 /= omega;
        b1 /= omega;
        a2 /= omega * omega;
        b2 /= omega * omega;

        // Bilinear transform.
        const double numerator = a0 + 2.0 * fs * a1 + 4.0 * fs * fs * a2;
        const double denominator = b0 + 2.0 * fs * b1 + 4.0 * fs * fs * b2;
        m_gain *= numerator / denominator;
        m_a1[i] = sigma * (2.0 * b0 - 8.0 * fs * fs * b2) / denominator;
        m_a2[i] = (b0 - 2.0 * fs * b1 + 4.0 * fs * fs * b2) / denominator;
        m_b1[i] = sigma * (2.0 * a0 - 8.0 * fs * fs * a2) / numerator;
        m_b2[i] = (a0 - 2.0 * fs * a1 + 4.0 * fs * fs * a2) / numerator;
    }
    for (int i = n; i < kMaxSections; ++i) {
        m_w1[i] = m_w2[i] = 0.0;
        m_a1[i] = m_a2[i] = m_b1[i] = m_b2[i] = 0.0;
    }

    if (preload != 0.0)
        for (int i = 0; i < kPreloadRunsPerSection * n; ++i)
            Process(preload);
}

double CIIRFilter::Process(double input)
{
    double y = input * m_gain;
    for (int i = 0; i < m_sections; ++i) {
        const double w = y - m_a1[i] * m_w1[i] - m_a2[i] * m_w2[i];
        y = w + m_b1[i] * m_w1[i] + m_b2[i] * m_w2[i];
        m_w2[i] = m_w1[i];
        m_w1[i] = w;
    }
    return y;
}
