#pragma once

// A cascade of up to five second-order IIR sections designed from a Butterworth or Bessel
// prototype by the bilinear transform. The board smooths its input bitrate with it; the
// playback engine uses its own instance for rate control.

#include "qvapi/Export.h"

class QVAPI_API CIIRFilter {
public:
    static constexpr int kMaxSections = 5;

    CIIRFilter() = default;
    virtual ~CIIRFilter() = default;

    // prototype nonzero: Butterworth, 0: Bessel. A nonzero preload runs the filter until it has
    // settled at that value.
    void Design(double sampleRate, double cutoff, int sections, int prototype, bool highPass, double preload);
    double Process(double input);
    // The frequency each section is designed for; it has to stay below half the sample rate
    // for the filter to be stable.
    static double designFrequency(double cutoff, int sections, int prototype);

    int sections() const { return m_sections; }
    double gain() const { return m_gain; }
    double A1(int section) const { return m_a1[section]; }
    double A2(int section) const { return m_a2[section]; }
    double B1(int section) const { return m_b1[section]; }
    double B2(int section) const { return m_b2[section]; }

private:
    int m_sections = 0;
    double m_gain = 1.0;
    double m_w1[kMaxSections] = {};
    double m_w2[kMaxSections] = {};
    double m_a1[kMaxSections] = {};
    double m_a2[kMaxSections] = {};
    double m_b1[kMaxSections] = {};
    double m_b2[kMaxSections] = {};
};
