#include "editor/OmbrelComponent.h"

#include "gui/Artwork.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "plugin/PluginInfo.h"
#include "resources/EmbeddedResources.h"

namespace res = ombrel::resources;

OmbrelComponent::OmbrelComponent(OmbrelAudioProcessor& processorToUse) : processor(processorToUse)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 50, 20);
    knob.setRange(0.0, 1.0, static_cast<double>(0.01f));
    knob.setValue(0.0);
    knob.setLookAndFeel(&knobLookAndFeel);
    knob.setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    addAndMakeVisible(knob);

    knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processor.apvts, OmbrelAudioProcessor::gainParameterId, knob);

    logoLookAndFeel.normalDrawable = talvex::gui::createDrawable(res::logoArtwork, res::logoArtworkSize);
    logoLookAndFeel.hoverDrawable =
        talvex::gui::createDrawable(res::logoHoverArtwork, res::logoHoverArtworkSize);

    logoButton.onClick = [this] { infoPanel.setVisible(true); };
    logoButton.setLookAndFeel(&logoLookAndFeel);
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible(logoButton);

    infoPanel.setUpContent({ombrel::info::websiteLabel, ombrel::info::email, ombrel::info::productName,
                            ombrel::info::versionString, ombrel::info::buildId},
                           talvex::gui::createInformationFont(res::embeddedFont, res::embeddedFontSize),
                           talvex::gui::createDrawable(res::infoArtwork, res::infoArtworkSize));
    infoPanel.setLookAndFeel(&infoPanelLookAndFeel);
    infoPanel.setVisible(false);
    addChildComponent(infoPanel);

    knobLookAndFeel.knobDrawable = talvex::gui::createDrawable(res::knobArtwork, res::knobArtworkSize);
    background = talvex::gui::createDrawable(res::backgroundArtwork, res::backgroundArtworkSize);
}

OmbrelComponent::~OmbrelComponent()
{
    infoPanel.setLookAndFeel(nullptr);
    knob.setLookAndFeel(nullptr);
    logoButton.setLookAndFeel(nullptr);
}

void OmbrelComponent::paint(juce::Graphics& g)
{
    if (background == nullptr)
        return;

    background->setTransformToFit(
        {0.0f, 0.0f, static_cast<float>(designWidth), static_cast<float>(designHeight)},
        juce::RectanglePlacement::stretchToFit);
    background->draw(g, 1.0f);
}

void OmbrelComponent::resized()
{
    knob.setBounds(481, 37, 230, 230);
    logoButton.setBounds(729, 27, 50, 40);
    infoPanel.setBounds(0, 0, designWidth, designHeight);
}
