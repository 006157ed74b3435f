#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace ombrel::plot
{

// The editor's palette: dark plate, muted grid and text, the traces from ivory to amber.
namespace colours
{
inline const juce::Colour plate(32, 26, 32);
inline const juce::Colour panel(40, 33, 39); // legend and inset backgrounds
inline const juce::Colour grid(52, 43, 50);
inline const juce::Colour frame(84, 72, 80);
inline const juce::Colour text(178, 164, 160);
inline const juce::Colour title(232, 220, 210);
inline const juce::Colour dry(112, 99, 106);
inline const juce::Colour ivory(238, 228, 215);
inline const juce::Colour lightAmber(240, 190, 130);
inline const juce::Colour amber(228, 148, 80);
inline const juce::Colour rose(214, 100, 112);
} // namespace colours

// The framework's default sans-serif typeface at a height, in pixels.
juce::Font font(float height, bool bold = false);

// A number with a real minus sign, as axis labels show it.
juce::String number(double value, int decimals = 0);

struct Range
{
    double low = 0.0;
    double high = 1.0;
};

// A rectangle of the picture mapped to value ranges on both axes, y growing upwards.
class Axes
{
public:
    Axes(juce::Rectangle<float> area, Range x, Range y) noexcept;

    const juce::Rectangle<float>& area() const noexcept { return bounds; }
    Range xRange() const noexcept { return xr; }
    Range yRange() const noexcept { return yr; }

    float x(double value) const noexcept;
    float y(double value) const noexcept;
    double xAt(float pixel) const noexcept; // the value at a horizontal pixel position

    // Background, grid lines at the given values and the frame.
    void drawGrid(juce::Graphics& g, const std::vector<double>& xs, const std::vector<double>& ys) const;

    // Tick labels below the area and left of it.
    void drawXTicks(juce::Graphics& g, const std::vector<double>& xs,
                    const std::function<juce::String(double)>& label, float fontHeight = 11.5f) const;
    void drawYTicks(juce::Graphics& g, const std::vector<double>& ys,
                    const std::function<juce::String(double)>& label, float fontHeight = 11.5f) const;

    // Axis titles: centred below the tick labels, and turned upright left of them.
    void drawXLabel(juce::Graphics& g, const juce::String& text, float gap = 20.0f) const;
    void drawYLabel(juce::Graphics& g, const juce::String& text, float gap = 40.0f) const;

    // A dashed line across the area at a value, with an optional label at its right end (above the line).
    void drawHorizontalMarker(juce::Graphics& g, double value, juce::Colour colour,
                              const juce::String& label) const;
    // A dashed line from bottom to top at a value, with an optional label near its top, left or right of it.
    void drawVerticalMarker(juce::Graphics& g, double value, juce::Colour colour, const juce::String& label,
                            bool labelOnLeft) const;

    // The line through (xs[i], ys[i]) in picture coordinates, values beyond the y range held at its edges.
    juce::Path polyline(const std::vector<double>& xs, const std::vector<double>& ys) const;

    // One point per pixel column, the highest of the bins (binWidth apart from 0) that fall into it: a
    // spectrum far denser than the pixels keeps every peak.
    juce::Path peakEnvelope(const std::vector<double>& bins, double binWidth) const;

    // A trace stroked over a translucent fill down to the bottom of the area, clipped to the area.
    void drawFilledTrace(juce::Graphics& g, const juce::Path& trace, juce::Colour colour, float fillAlpha,
                         float thickness) const;

    // A dot on every peak of a spectrum inside the area: a bin at least as high as the four on either side,
    // above the bottom of the y range, `from` Hz or higher.
    void drawPeaks(juce::Graphics& g, const std::vector<double>& bins, double binWidth, juce::Colour colour,
                   double from = 100.0) const;

private:
    juce::Rectangle<float> bounds;
    Range xr;
    Range yr;
};

// Evenly spaced values from `from` to `to` inclusive.
std::vector<double> ticks(double from, double to, double step);

// The picture's title, left-aligned at the top, and a smaller line under it.
void drawTitle(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
               const juce::String& subtitle);

struct LegendEntry
{
    juce::Colour colour;
    juce::String text;
};

// A box of colour swatches and texts; `anchor` is its top-right corner, or its top-left when alignLeft.
void drawLegend(juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Point<float> anchor,
                bool alignLeft = false);

// The same swatches and texts in one row, without a box, centred on a point.
void drawLegendRow(juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Point<float> centre);

// Writes the image as PNG, replacing the file. False when the file cannot be written.
bool writePng(const juce::Image& image, const juce::File& file);

} // namespace ombrel::plot
