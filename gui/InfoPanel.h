#pragma once

#include "gui/ButtonLooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The overlay the logo opens: darkens everything under it, shows the emblem faintly in the middle and
// prints the product's details near its corners. A click anywhere but on a text line hides it.
class InfoPanel : public juce::Component
{
public:
    struct Texts
    {
        juce::String website, email, product, version, build;
    };

    InfoPanel();
    ~InfoPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Fills in the texts, the font, the text colour and the emblem. The owner calls this once, right after
    // constructing the panel and before giving it its bounds.
    void setUpContent(const Texts& texts, const juce::Font& font, std::unique_ptr<juce::Drawable> emblem);

    InvisibleButtonLookAndFeel invisibleButtonLookAndFeel;
    juce::Colour textColour{0xffa3a3a3};
    juce::TextButton closeButton;
    juce::Label websiteLabel;
    juce::Label emailLabel;
    juce::Label productLabel;
    juce::Label versionLabel;
    juce::Label buildLabel;
    std::unique_ptr<juce::Drawable> artwork;
    std::unique_ptr<juce::Font> infoFont;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoPanel)
};
} // namespace talvex::gui
