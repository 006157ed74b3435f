/*
 * Draws a label as the framework does, except that its text is clipped rather than shortened:
 * background, then text at half opacity when disabled, then a one-pixel outline.
 */
#include "gui/InfoPanelLookAndFeel.h"

namespace talvex::gui
{
InfoPanelLookAndFeel::~InfoPanelLookAndFeel() = default;

void InfoPanelLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    if (!label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font(getLabelFont(label));

        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);

        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).toFloat();
        // With the ellipsis flag false, overflowing text is cut at the box edge instead of ending
        // in dots.
        g.drawText(label.getText(), textArea, label.getJustificationType(), false);

        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }

    g.drawRect(label.getLocalBounds().toFloat(), 1.0f);
}
} // namespace talvex::gui
