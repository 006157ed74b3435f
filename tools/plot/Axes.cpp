/*
 * Draws plots into a juce::Graphics. An Axes maps one rectangle of the picture to value ranges, x
 * growing rightwards and y upwards, and its drawing methods place grid lines, ticks, markers and
 * dots through x() and y(). Traces are built as paths first, with polyline or with peakEnvelope,
 * which reduces a dense spectrum to one point per pixel column and hands that to polyline, and are
 * then drawn by drawFilledTrace. The free functions format numbers, draw titles and legends, and
 * write the finished image as PNG. Each call sets its own colour and font on g before drawing.
 */
#include "tools/plot/Axes.h"

#include <algorithm>
#include <cmath>

namespace ombrel::plot
{
namespace
{
// The Unicode minus sign (U+2212), which number() puts in front of negative values.
const juce::String minusSign = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));

// Dashes of 5 px with 4 px gaps, used by both marker lines.
void dashedLine(juce::Graphics& g, juce::Line<float> line, float thickness)
{
    const float pattern[] = {5.0f, 4.0f};
    g.drawDashedLine(line, pattern, 2, thickness);
}
} // namespace

juce::Font font(float height, bool bold)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String number(double value, int decimals)
{
    // The sign is read from the rounded value, so a value that rounds to zero gets no minus. For
    // example, -0.004 at 2 decimals gives -0.0, which is not below 0.0, so it prints "0.00", while
    // -3.14159 at 1 decimal prints "−3.1".
    const double rounded = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    // With 0 decimals the value goes through lround, so it is formatted as a whole number.
    const juce::String digits = decimals > 0 ? juce::String(std::abs(rounded), decimals)
                                             : juce::String(std::lround(std::abs(rounded)));
    return rounded < 0.0 ? minusSign + digits : digits;
}

Axes::Axes(juce::Rectangle<float> area, Range x, Range y) noexcept : bounds(area), xr(x), yr(y)
{
}

float Axes::x(double value) const noexcept
{
    // A linear map. For example, with the area at x 100 and width 400 and a range of 0 to 10, the
    // value 2.5 maps to 100 + 0.25·400 = 200.
    return bounds.getX() + static_cast<float>((value - xr.low) / (xr.high - xr.low)) * bounds.getWidth();
}

float Axes::y(double value) const noexcept
{
    // Measured up from the bottom edge, so yr.low lands on the bottom and yr.high on the top. With
    // the bottom at 250, a height of 200 and a range of -60 to 0, the value -30 maps to 150.
    return bounds.getBottom() -
           static_cast<float>((value - yr.low) / (yr.high - yr.low)) * bounds.getHeight();
}

double Axes::xAt(float pixel) const noexcept
{
    // The inverse of x(); peakEnvelope uses it to turn pixel column edges into values.
    return xr.low + static_cast<double>((pixel - bounds.getX()) / bounds.getWidth()) * (xr.high - xr.low);
}

void Axes::drawGrid(juce::Graphics& g, const std::vector<double>& xs, const std::vector<double>& ys) const
{
    g.setColour(colours::grid);
    // Rounding and then adding 0.5 puts each 1 px line on a pixel centre, so it covers one pixel
    // column instead of being smeared across two.
    for (double v : xs)
        g.drawLine(std::round(x(v)) + 0.5f, bounds.getY(), std::round(x(v)) + 0.5f, bounds.getBottom(), 1.0f);
    for (double v : ys)
        g.drawLine(bounds.getX(), std::round(y(v)) + 0.5f, bounds.getRight(), std::round(y(v)) + 0.5f, 1.0f);
    g.setColour(colours::frame);
    // Expanding by half a pixel puts the 1 px frame just outside the area, so it never covers the
    // data.
    g.drawRect(bounds.expanded(0.5f), 1.0f);
}

void Axes::drawXTicks(juce::Graphics& g, const std::vector<double>& xs,
                      const std::function<juce::String(double)>& label, float fontHeight) const
{
    g.setColour(colours::text);
    g.setFont(font(fontHeight));
    // Each label sits in an 80 px box centred on its tick, 4 px below the area.
    for (double v : xs)
        g.drawText(label(v),
                   juce::Rectangle<float>(x(v) - 40.0f, bounds.getBottom() + 4.0f, 80.0f, fontHeight + 2.0f),
                   juce::Justification::centredTop, false);
}

void Axes::drawYTicks(juce::Graphics& g, const std::vector<double>& ys,
                      const std::function<juce::String(double)>& label, float fontHeight) const
{
    g.setColour(colours::text);
    g.setFont(font(fontHeight));
    // Each label sits in an 80 px box that ends 6 px left of the area and is vertically centred on
    // its tick.
    for (double v : ys)
        g.drawText(label(v),
                   juce::Rectangle<float>(bounds.getX() - 86.0f, y(v) - fontHeight * 0.5f - 1.0f, 80.0f,
                                          fontHeight + 2.0f),
                   juce::Justification::centredRight, false);
}

void Axes::drawXLabel(juce::Graphics& g, const juce::String& text, float gap) const
{
    g.setColour(colours::text);
    g.setFont(font(12.5f));
    g.drawText(text,
               juce::Rectangle<float>(bounds.getX(), bounds.getBottom() + gap, bounds.getWidth(), 16.0f),
               juce::Justification::centred, false);
}

void Axes::drawYLabel(juce::Graphics& g, const juce::String& text, float gap) const
{
    juce::Graphics::ScopedSaveState saved(g);
    const float cx = bounds.getX() - gap;
    const float cy = bounds.getCentreY();
    // Rotating by -90° about (cx, cy) makes the text read from bottom to top. The box is as wide
    // as the area is tall, so once turned it spans the area's height. The saved state undoes the
    // rotation on return.
    g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, cx, cy));
    g.setColour(colours::text);
    g.setFont(font(12.5f));
    g.drawText(text,
               juce::Rectangle<float>(cx - bounds.getHeight() * 0.5f, cy - 8.0f, bounds.getHeight(), 16.0f),
               juce::Justification::centred, false);
}

void Axes::drawHorizontalMarker(juce::Graphics& g, double value, juce::Colour colour,
                                const juce::String& label) const
{
    // Snapped to a pixel centre, as the grid lines are.
    const float py = std::round(y(value)) + 0.5f;
    g.setColour(colour);
    dashedLine(g, {bounds.getX(), py, bounds.getRight(), py}, 1.0f);
    if (label.isNotEmpty())
    {
        g.setFont(font(11.5f));
        // The box is 200 px wide, ends 6 px inside the right edge and lies just above the line.
        g.drawText(label, juce::Rectangle<float>(bounds.getRight() - 206.0f, py - 16.0f, 200.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }
}

void Axes::drawVerticalMarker(juce::Graphics& g, double value, juce::Colour colour, const juce::String& label,
                              bool labelOnLeft) const
{
    const float px = std::round(x(value)) + 0.5f;
    g.setColour(colour);
    dashedLine(g, {px, bounds.getY(), px, bounds.getBottom()}, 1.0f);
    if (label.isNotEmpty())
    {
        g.setFont(font(11.5f));
        // The box starts 4 px below the top and 4 px from the line, on the chosen side.
        const juce::Rectangle<float> box =
            labelOnLeft ? juce::Rectangle<float>(px - 204.0f, bounds.getY() + 4.0f, 200.0f, 14.0f)
                        : juce::Rectangle<float>(px + 4.0f, bounds.getY() + 4.0f, 200.0f, 14.0f);
        g.drawText(label, box,
                   labelOnLeft ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
    }
}

juce::Path Axes::polyline(const std::vector<double>& xs, const std::vector<double>& ys) const
{
    juce::Path p;
    // Entries beyond the shorter vector are ignored; an empty input gives an empty path.
    const std::size_t count = std::min(xs.size(), ys.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        // Only y is clamped. Using min and max lets a reversed range (low above high) clamp too.
        const double held = std::clamp(ys[i], std::min(yr.low, yr.high), std::max(yr.low, yr.high));
        const juce::Point<float> point(x(xs[i]), y(held));
        if (i == 0)
            p.startNewSubPath(point);
        else
            p.lineTo(point);
    }
    return p;
}

juce::Path Axes::peakEnvelope(const std::vector<double>& bins, double binWidth) const
{
    std::vector<double> xs, ys;
    // Column c covers one pixel, from left to left + 1, centred on bounds.getX() + c. c runs up to
    // columns inclusive, so the columns at both edges are covered.
    const int columns = static_cast<int>(std::ceil(bounds.getWidth()));
    // The bin index carries on from column to column and only moves forward, so every bin is read
    // once in all.
    std::size_t bin = 0;
    // For example, with a width of 400, a range of 0 to 20000 and a binWidth of 2, each column
    // spans 50 Hz and takes the highest of about 25 bins.
    for (int c = 0; c <= columns; ++c)
    {
        const float left = bounds.getX() + static_cast<float>(c) - 0.5f;
        const double upTo = xAt(left + 1.0f);
        double highest = -1.0e300;
        bool any = false;
        while (bin < bins.size() && static_cast<double>(bin) * binWidth < upTo)
        {
            // Bins left of the first column are passed over without counting toward it.
            if (static_cast<double>(bin) * binWidth >= xAt(left))
            {
                highest = std::max(highest, bins[bin]);
                any = true;
            }
            ++bin;
        }
        // A column with no bin in it adds no point, so the line runs straight between the columns
        // on either side.
        if (any)
        {
            xs.push_back(xAt(left + 0.5f));
            ys.push_back(highest);
        }
    }
    return polyline(xs, ys);
}

void Axes::drawFilledTrace(juce::Graphics& g, const juce::Path& trace, juce::Colour colour, float fillAlpha,
                           float thickness) const
{
    juce::Graphics::ScopedSaveState saved(g);
    // The clip keeps the fill and stroke inside the frame; the saved state restores the clip
    // afterwards.
    g.reduceClipRegion(bounds.toNearestIntEdges());

    if (fillAlpha > 0.0f && !trace.isEmpty())
    {
        juce::Path fill(trace);
        const auto extent = trace.getBounds();
        // The fill closes under the trace's own horizontal extent, 2 px below the area. The clip
        // cuts those 2 px off, so the fill meets the bottom edge with no gap.
        fill.lineTo(extent.getRight(), bounds.getBottom() + 2.0f);
        fill.lineTo(extent.getX(), bounds.getBottom() + 2.0f);
        fill.closeSubPath();
        g.setColour(colour.withAlpha(fillAlpha));
        g.fillPath(fill);
    }
    g.setColour(colour);
    g.strokePath(
        trace, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void Axes::drawPeaks(juce::Graphics& g, const std::vector<double>& bins, double binWidth, juce::Colour colour,
                     double from) const
{
    constexpr std::size_t reach = 4;
    g.setColour(colour);
    // k starts and stops 4 bins in, so the window never leaves the vector; the first and last four
    // bins never get a dot.
    for (std::size_t k = reach; k + reach < bins.size(); ++k)
    {
        const double frequency = static_cast<double>(k) * binWidth;
        if (frequency < from || frequency > xr.high || bins[k] <= yr.low)
            continue;
        bool highest = true;
        for (std::size_t j = k - reach; j <= k + reach && highest; ++j)
            highest = j == k || bins[j] < bins[k] || (bins[j] == bins[k] && j > k);
        if (highest)
            g.fillEllipse(x(frequency) - 2.5f, y(bins[k]) - 2.5f, 5.0f, 5.0f);
    }
}

std::vector<double> ticks(double from, double to, double step)
{
    std::vector<double> values;
    // The 1e-9 absorbs rounding in the division. For ticks(0, 0.3, 0.1) the quotient is
    // 2.9999999999999996, and the nudge makes count 3, so 0.3 is included. When `to` is below
    // `from`, the result is empty.
    const int count = static_cast<int>(std::floor((to - from) / step + 1.0e-9));
    for (int i = 0; i <= count; ++i)
        values.push_back(from + step * i);
    return values;
}

void drawTitle(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
               const juce::String& subtitle)
{
    g.setColour(colours::title);
    g.setFont(font(15.0f, true));
    // removeFromTop cuts rows from the local copy of area: 19 px for the title, then 16 px for the
    // subtitle under it.
    g.drawText(title, area.removeFromTop(19.0f), juce::Justification::centredLeft, false);
    g.setColour(colours::text);
    g.setFont(font(12.0f));
    g.drawText(subtitle, area.removeFromTop(16.0f), juce::Justification::centredLeft, false);
}

void drawLegend(juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Point<float> anchor,
                bool alignLeft)
{
    const juce::Font textFont = font(12.0f);
    constexpr float swatch = 18.0f, gap = 7.0f, padding = 8.0f, row = 17.0f;
    float widest = 0.0f;
    for (const auto& e : entries)
        widest = std::max(widest, textFont.getStringWidthFloat(e.text));

    // For two entries whose widest text is 60 px, the box is 16+18+7+60 = 101 wide and 16+34-2 =
    // 48 tall.
    const float width = padding * 2.0f + swatch + gap + widest;
    const float height = padding * 2.0f + row * static_cast<float>(entries.size()) - 2.0f;
    const juce::Rectangle<float> box(alignLeft ? anchor.x : anchor.x - width, anchor.y, width, height);

    g.setColour(colours::panel.withAlpha(0.92f));
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(colours::frame);
    g.drawRoundedRectangle(box.reduced(0.5f), 4.0f, 1.0f);

    g.setFont(textFont);
    float top = box.getY() + padding;
    for (const auto& e : entries)
    {
        // A 3 px bar centred 1 px above the middle of the row.
        const float mid = top + row * 0.5f - 1.0f;
        g.setColour(e.colour);
        g.fillRoundedRectangle(box.getX() + padding, mid - 1.5f, swatch, 3.0f, 1.5f);
        g.setColour(colours::text);
        g.drawText(
            e.text,
            juce::Rectangle<float>(box.getX() + padding + swatch + gap, top, widest + 2.0f, row - 2.0f),
            juce::Justification::centredLeft, false);
        top += row;
    }
}

void drawLegendRow(juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Point<float> centre)
{
    const juce::Font textFont = font(12.0f);
    constexpr float swatch = 18.0f, gap = 7.0f, spacing = 28.0f, row = 16.0f;
    float total = 0.0f;
    for (const auto& e : entries)
        total += swatch + gap + textFont.getStringWidthFloat(e.text) + spacing;
    // Drops the spacing after the last entry, so the row is centred on its content. Two texts 50
    // px wide give 75+28+75 = 178 px, starting 89 px left of the centre.
    total -= spacing;

    g.setFont(textFont);
    float left = centre.x - total * 0.5f;
    for (const auto& e : entries)
    {
        const float width = textFont.getStringWidthFloat(e.text);
        g.setColour(e.colour);
        g.fillRoundedRectangle(left, centre.y - 1.5f, swatch, 3.0f, 1.5f);
        g.setColour(colours::text);
        g.drawText(e.text,
                   juce::Rectangle<float>(left + swatch + gap, centre.y - row * 0.5f, width + 2.0f, row),
                   juce::Justification::centredLeft, false);
        left += swatch + gap + width + spacing;
    }
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    // Deleted first because createOutputStream on an existing file appends to it. Deleting makes
    // the PNG replace the old content.
    file.deleteFile();
    auto stream = file.createOutputStream();
    return stream != nullptr && juce::PNGImageFormat().writeImageToStream(image, *stream);
}

} // namespace ombrel::plot
