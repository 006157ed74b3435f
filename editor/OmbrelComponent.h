#pragma once

#include "gui/ButtonLooks.h"
#include "gui/DrawableKnobLookAndFeel.h"
#include "gui/InfoPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class OmbrelAudioProcessor;

// The whole visible editor at its design size of 800 by 380: the background picture, the Gain knob and
// the logo that opens the information panel over everything else.
class OmbrelComponent : public juce::Component
{
public:
    explicit OmbrelComponent(OmbrelAudioProcessor& processor);
    ~OmbrelComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    static constexpr int designWidth = 800;
    static constexpr int designHeight = 380;

    // Declaration order matters: each look-and-feel outlives the components that use it, and the knob
    // outlives its attachment.
    OmbrelAudioProcessor& processor;
    talvex::gui::DrawableKnobLookAndFeel knobLookAndFeel;
    talvex::gui::LogoButtonLookAndFeel logoLookAndFeel;
    juce::TextButton logoButton;
    juce::Slider knob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
    std::unique_ptr<juce::Drawable> background;
    talvex::gui::InfoPanelLookAndFeel infoPanelLookAndFeel;
    talvex::gui::InfoPanel infoPanel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OmbrelComponent)
};
