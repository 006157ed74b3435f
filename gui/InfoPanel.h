#pragma once

#include "gui/InvisibleButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The overlay the logo opens: darkens everything under it, shows the emblem faintly in the middle and
// prints the product's details near its corners in grey. A click anywhere but on a text line hides it.
class InfoPanel : public juce::Component
{
public:
    struct Texts
    {
        juce::String website, email, product, version, build;
    };

    // The lines' texts, their font, and the emblem (which may be missing: then only the darkening shows).
    InfoPanel(const Texts& texts, const juce::Font& font, std::unique_ptr<juce::Drawable> emblem);
    ~InfoPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    InvisibleButtonLookAndFeel invisibleButtonLookAndFeel;
    juce::Colour textColour{0xffa3a3a3};
    juce::TextButton closeButton;
    juce::Label websiteLabel;
    juce::Label emailLabel;
    juce::Label productLabel;
    juce::Label versionLabel;
    juce::Label buildLabel;
    std::unique_ptr<juce::Drawable> artwork;
    juce::Font infoFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoPanel)
};
} // namespace talvex::gui
