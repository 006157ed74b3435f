/*
 * Builds the editor panel from embedded artwork. The constructor makes each look-and-feel from its
 * drawables, styles the knob inside the initialiser list so the parameter attachment binds an
 * already prepared slider, and wires the logo button to show the hidden information panel. paint
 * and resized work in fixed design-size coordinates, and the destructor detaches every
 * look-and-feel the constructor set.
 */
#include "editor/OmbrelComponent.h"

#include "gui/Artwork.h"
#include "gui/InformationFont.h"
#include "resources/EmbeddedResources.h"

namespace ombrel
{
namespace
{
// The knob on its own, set up before the attachment takes over its range and value.
juce::Slider& setUpKnob(juce::Slider& knob, juce::LookAndFeel& look)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 50, 20);
    // The step is 0.01 rounded to float and then widened, so it is not exactly the double 0.01.
    knob.setRange(0.0, 1.0, static_cast<double>(0.01f));
    knob.setValue(0.0);
    knob.setLookAndFeel(&look);
    knob.setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    // Returned so the call can sit in knobAttachment's initialiser, which runs after knob is
    // constructed because knob is declared first.
    return knob;
}
} // namespace

OmbrelComponent::OmbrelComponent(juce::RangedAudioParameter& gain, const talvex::gui::InfoPanel::Texts& texts)
    : knobLookAndFeel(talvex::gui::createDrawable(resources::knobArtwork, resources::knobArtworkSize)),
      logoLookAndFeel(
          talvex::gui::createDrawable(resources::logoArtwork, resources::logoArtworkSize),
          talvex::gui::createDrawable(resources::logoHoverArtwork, resources::logoHoverArtworkSize)),
      knobAttachment(gain, setUpKnob(knob, knobLookAndFeel)),
      background(talvex::gui::createDrawable(resources::backgroundArtwork, resources::backgroundArtworkSize)),
      infoPanel(texts,
                talvex::gui::createInformationFont(resources::embeddedFont, resources::embeddedFontSize),
                talvex::gui::createDrawable(resources::infoArtwork, resources::infoArtworkSize))
{
    addAndMakeVisible(knob);

    // The click only shows the panel; the panel itself has to provide any way of hiding it again.
    logoButton.onClick = [this] { infoPanel.setVisible(true); };
    logoButton.setLookAndFeel(&logoLookAndFeel);
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible(logoButton);

    infoPanel.setLookAndFeel(&infoPanelLookAndFeel);
    infoPanel.setVisible(false);
    // Added last and not made visible, so once shown it lies above the knob and the logo.
    addChildComponent(infoPanel);
}

OmbrelComponent::~OmbrelComponent()
{
    // Each component given a look-and-feel in the constructor is reset, so none still refers to
    // one while members are torn down.
    infoPanel.setLookAndFeel(nullptr);
    knob.setLookAndFeel(nullptr);
    logoButton.setLookAndFeel(nullptr);
}

void OmbrelComponent::paint(juce::Graphics& g)
{
    // The drawable can be null when the artwork fails to load; the panel then paints no
    // background.
    if (background == nullptr)
        return;

    // Fitted to the design rectangle rather than the local bounds; stretchToFit distorts the
    // artwork if its aspect ratio differs from 800 by 380.
    background->setTransformToFit(
        {0.0f, 0.0f, static_cast<float>(designWidth), static_cast<float>(designHeight)},
        juce::RectanglePlacement::stretchToFit);
    background->draw(g, 1.0f);
}

void OmbrelComponent::resized()
{
    // Fixed positions in the 800 by 380 design space; the parent's transform scales the whole
    // panel, so these never change with window size.
    knob.setBounds(481, 37, 230, 230);
    logoButton.setBounds(729, 27, 50, 40);
    infoPanel.setBounds(0, 0, designWidth, designHeight);
}
} // namespace ombrel
