#pragma once

#include "gui/DrawableKnobLookAndFeel.h"
#include "gui/InfoPanel.h"
#include "gui/InfoPanelLookAndFeel.h"
#include "gui/LogoButtonLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrel
{
// The whole visible editor at its design size of 800 by 380: the background picture, the knob bound to the
// "Gain" parameter, and the logo that opens the information panel (showing `texts`) over everything else.
// Pictures and font are the embedded ones.
class OmbrelComponent : public juce::Component
{
public:
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 380;

    OmbrelComponent(juce::RangedAudioParameter& gain, const talvex::gui::InfoPanel::Texts& texts);
    ~OmbrelComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Declaration order matters: each look-and-feel outlives the components that use it, and the knob
    // outlives its attachment.
    talvex::gui::DrawableKnobLookAndFeel knobLookAndFeel;
    talvex::gui::LogoButtonLookAndFeel logoLookAndFeel;
    juce::TextButton logoButton;
    juce::Slider knob;
    juce::SliderParameterAttachment knobAttachment;
    std::unique_ptr<juce::Drawable> background;
    talvex::gui::InfoPanelLookAndFeel infoPanelLookAndFeel;
    talvex::gui::InfoPanel infoPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OmbrelComponent)
};
} // namespace ombrel
