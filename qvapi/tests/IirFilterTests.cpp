// The IIR cascade: coefficients against a second derivation of the bilinear transform, and the
// behaviour a user of the filter relies on (unity gain where it passes, the -3 dB point of a
// Butterworth section, settling, preload).

#include "qvapi/IirFilter.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>

namespace {

struct Section {
    double gain;
    double a1, a2, b1, b2;
};

// One section by the other route: the analogue low-pass H(s) = 1 / (s^2/wc^2 + d s/wc + 1), or
// its high-pass mirror s^2 / (s^2 + d wc s + wc^2), with the prewarped wc = 2 fs tan(pi f / fs)
// and s = 2 fs (z - 1) / (z + 1), multiplied out as polynomials in z^-1.
Section expectedSection(double fs, double f, double d, bool highPass)
{
    const double wc = 2.0 * fs * std::tan(std::numbers::pi * f / fs);
    const double c = 2.0 * fs / wc;
    if (!highPass) {
        // (z+1)^2 / (c^2 (z-1)^2 + d c (z^2-1) + (z+1)^2)
        const double z2 = c * c + d * c + 1.0;
        const double z1 = 2.0 - 2.0 * c * c;
        const double z0 = c * c - d * c + 1.0;
        return {1.0 / z2, z1 / z2, z0 / z2, 2.0, 1.0};
    }
    // c^2 (z-1)^2 / (c^2 (z-1)^2 + d c (z^2-1) + (z+1)^2)
    const double z2 = c * c + d * c + 1.0;
    const double z1 = 2.0 - 2.0 * c * c;
    const double z0 = c * c - d * c + 1.0;
    return {c * c / z2, z1 / z2, z0 / z2, -2.0, 1.0};
}

// Magnitude of the cascade at frequency f, from its coefficients.
double magnitude(const CIIRFilter& filter, double fs, double f)
{
    const std::complex<double> zInverse = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    std::complex<double> h = filter.gain();
    for (int i = 0; i < filter.sections(); ++i)
        h *= (1.0 + filter.B1(i) * zInverse + filter.B2(i) * zInverse * zInverse) /
             (1.0 + filter.A1(i) * zInverse + filter.A2(i) * zInverse * zInverse);
    return std::abs(h);
}

struct DesignCase {
    const char* name;
    double fs;
    double cutoff;
    int sectionsAsked;
    int prototype;
    bool highPass;
    int sections; // after clamping
    double k;
    double d;
};

class IirDesignTest : public ::testing::TestWithParam<DesignCase> {};

TEST_P(IirDesignTest, CoefficientsMatchTheBilinearTransform)
{
    const DesignCase& c = GetParam();
    CIIRFilter filter;
    filter.Design(c.fs, c.cutoff, c.sectionsAsked, c.prototype, c.highPass, 0.0);
    ASSERT_EQ(filter.sections(), c.sections);
    const Section expected = expectedSection(c.fs, c.cutoff * c.k, c.d, c.highPass);
    // The low-pass keeps its gain in the gain factor, the high-pass splits it differently
    // between gain and numerator; compare the products that the output depends on.
    double gain = 1.0;
    for (int i = 0; i < c.sections; ++i) {
        EXPECT_NEAR(filter.A1(i), expected.a1, 1e-12) << i;
        EXPECT_NEAR(filter.A2(i), expected.a2, 1e-12) << i;
        if (!c.highPass) {
            EXPECT_NEAR(filter.B1(i), expected.b1, 1e-12) << i;
            EXPECT_NEAR(filter.B2(i), expected.b2, 1e-12) << i;
        }
        gain *= expected.gain;
    }
    if (c.highPass) {
        // Per section: gain_i (1 + B1 z^-1 + B2 z^-2) equals expected.gain (1 - 2 z^-1 + z^-2).
        double product = filter.gain();
        for (int i = 0; i < c.sections; ++i) {
            EXPECT_NEAR(filter.B1(i) / filter.B2(i), -2.0, 1e-9) << i;
            product *= filter.B2(i);
        }
        EXPECT_NEAR(product / gain, 1.0, 1e-9);
    } else {
        EXPECT_NEAR(filter.gain() / gain, 1.0, 1e-12);
    }
}

const DesignCase kDesigns[] = {
    // The board's input bitrate filter: 100 ms interval.
    {"BoardBitrate", 10.0, 0.5, 4, 0, false, 4, 1.606, 1.95963},
    {"BesselOne", 10.0, 0.5, 1, 0, false, 1, 1.2736, 1.73205},
    {"BesselTwo", 1000.0, 50.0, 2, 0, false, 2, 1.4192, 1.91608},
    {"BesselThree", 1000.0, 50.0, 3, 0, false, 3, 1.4192, 1.91608},
    {"BesselFive", 48000.0, 1000.0, 5, 0, false, 5, 1.606, 1.95963},
    {"ButterworthOne", 100.0, 10.0, 1, 1, false, 1, 1.0, 1.414213562},
    {"ButterworthTwo", 100.0, 10.0, 2, 7, false, 2, 1.0, 1.847759},
    {"ButterworthFour", 100.0, 10.0, 4, 1, false, 4, 1.0, 1.931852},
    {"ZeroSectionsIsOne", 10.0, 0.5, 0, 0, false, 1, 1.2736, 1.73205},
    {"NegativeSectionsIsOne", 10.0, 0.5, -3, 1, false, 1, 1.0, 1.414213562},
    {"TooManySectionsIsFive", 10.0, 0.5, 9, 0, false, 5, 1.606, 1.95963},
    {"HighPassButterworth", 100.0, 10.0, 2, 1, true, 2, 1.0, 1.847759},
    {"HighPassBessel", 1000.0, 30.0, 4, 0, true, 4, 1.606, 1.95963},
};

INSTANTIATE_TEST_SUITE_P(Designs, IirDesignTest, ::testing::ValuesIn(kDesigns),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IirFilterTest, BoardDesignValues)
{
    // fs 10 Hz, f = 0.5 x 1.606 = 0.803 Hz, d = 1.95963 in each of four sections.
    CIIRFilter filter;
    filter.Design(10.0, 0.5, 4, 0, false, 0.0);
    const double wc = 20.0 * std::tan(std::numbers::pi * 0.0803);
    const double c = 20.0 / wc;
    const double denominator = c * c + 1.95963 * c + 1.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(filter.A1(i), (2.0 - 2.0 * c * c) / denominator, 1e-12);
        EXPECT_NEAR(filter.A2(i), (c * c - 1.95963 * c + 1.0) / denominator, 1e-12);
    }
    EXPECT_NEAR(filter.gain(), std::pow(1.0 / denominator, 4), 1e-15);
    // Unity gain at DC, and well below it at the Nyquist frequency.
    EXPECT_NEAR(magnitude(filter, 10.0, 0.0), 1.0, 1e-12);
    EXPECT_LT(magnitude(filter, 10.0, 4.999), 1e-6);
}

TEST(IirFilterTest, ButterworthSectionIsThreeDecibelsDownAtItsCutoff)
{
    for (double fs : {10.0, 1000.0, 44100.0}) {
        CIIRFilter lowPass;
        lowPass.Design(fs, fs / 8.0, 1, 1, false, 0.0);
        EXPECT_NEAR(magnitude(lowPass, fs, fs / 8.0), std::sqrt(0.5), 1e-8) << fs;
        EXPECT_NEAR(magnitude(lowPass, fs, 0.0), 1.0, 1e-12) << fs;

        CIIRFilter highPass;
        highPass.Design(fs, fs / 8.0, 1, 1, true, 0.0);
        EXPECT_NEAR(magnitude(highPass, fs, fs / 8.0), std::sqrt(0.5), 1e-8) << fs;
        EXPECT_NEAR(magnitude(highPass, fs, 0.0), 0.0, 1e-12) << fs;
        EXPECT_NEAR(magnitude(highPass, fs, fs / 2.0), 1.0, 1e-9) << fs;
    }
}

TEST(IirFilterTest, StepResponseSettlesAtTheInput)
{
    CIIRFilter filter;
    filter.Design(10.0, 0.5, 4, 0, false, 0.0);
    const double input = 31664240.0;
    double output = 0.0;
    double peak = 0.0;
    for (int i = 0; i < 200; ++i) {
        output = filter.Process(input);
        peak = std::max(peak, output);
    }
    EXPECT_NEAR(output, input, input * 1e-9);
    // A Bessel filter barely overshoots.
    EXPECT_LT(peak, input * 1.01);
}

TEST(IirFilterTest, HighPassForgetsAConstantInput)
{
    CIIRFilter filter;
    filter.Design(100.0, 5.0, 2, 1, true, 0.0);
    double output = 0.0;
    for (int i = 0; i < 2000; ++i)
        output = filter.Process(1000.0);
    EXPECT_NEAR(output, 0.0, 1e-6);
}

TEST(IirFilterTest, PreloadStartsSettled)
{
    CIIRFilter filter;
    filter.Design(10.0, 0.5, 4, 0, false, 31664240.0);
    EXPECT_NEAR(filter.Process(31664240.0), 31664240.0, 1.0);

    // Without a preload the filter starts from rest.
    CIIRFilter empty;
    empty.Design(10.0, 0.5, 4, 0, false, 0.0);
    EXPECT_NEAR(empty.Process(31664240.0), 31664240.0 * empty.gain(), 1e-6);
}

TEST(IirFilterTest, RedesignStartsFromRest)
{
    CIIRFilter filter;
    filter.Design(10.0, 0.5, 4, 0, false, 0.0);
    for (int i = 0; i < 50; ++i)
        filter.Process(100.0);
    filter.Design(10.0, 0.5, 4, 0, false, 0.0);
    EXPECT_NEAR(filter.Process(100.0), 100.0 * filter.gain(), 1e-12);
}

TEST(IirFilterTest, UndesignedFilterPassesItsInput)
{
    CIIRFilter filter;
    EXPECT_EQ(filter.Process(42.5), 42.5);
}

TEST(IirFilterTest, DesignFrequencyScalesTheCutoff)
{
    EXPECT_DOUBLE_EQ(CIIRFilter::designFrequency(0.5, 4, 0), 0.803);
    EXPECT_DOUBLE_EQ(CIIRFilter::designFrequency(0.5, 1, 0), 0.6368);
    EXPECT_DOUBLE_EQ(CIIRFilter::designFrequency(0.5, 3, 1), 0.5);
    EXPECT_DOUBLE_EQ(CIIRFilter::designFrequency(0.5, 0, 0), 0.6368);
}

} // namespace
