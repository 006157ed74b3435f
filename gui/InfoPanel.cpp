#include "gui/InfoPanel.h"

#include <cmath>

namespace talvex::gui
{
InfoPanel::InfoPanel(const Texts& texts, const juce::Font& font, std::unique_ptr<juce::Drawable> emblem)
    : artwork(std::move(emblem)), infoFont(font)
{
    closeButton.onClick = [this] { setVisible(false); };
    // The panel answers clicks only: a focused button would also take Return and space as clicks.
    closeButton.setWantsKeyboardFocus(false);
    closeButton.setLookAndFeel(&invisibleButtonLookAndFeel);
    addAndMakeVisible(closeButton);

    websiteLabel.setText(texts.website, juce::dontSendNotification);
    emailLabel.setText(texts.email, juce::dontSendNotification);
    productLabel.setText(texts.product, juce::dontSendNotification);
    versionLabel.setText(texts.version, juce::dontSendNotification);
    buildLabel.setText(texts.build, juce::dontSendNotification);

    // The lines lie above the close button, so a click on one of them does not hide the panel.
    for (auto* label : {&websiteLabel, &emailLabel, &productLabel, &buildLabel, &versionLabel})
    {
        label->setColour(juce::Label::textColourId, textColour);
        label->setFont(infoFont);
        addAndMakeVisible(*label);
    }
}

InfoPanel::~InfoPanel()
{
    closeButton.setLookAndFeel(nullptr);
}

void InfoPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xe6)));

    if (artwork == nullptr)
        return;

    // The emblem at half its own size, centred.
    const auto panelWidth = static_cast<float>(getWidth());
    const auto panelHeight = static_cast<float>(getHeight());
    const auto w = static_cast<float>(artwork->getWidth());
    const auto h = static_cast<float>(artwork->getHeight());
    const juce::Rectangle<float> area((panelWidth - w * 0.5f) * 0.5f, (panelHeight - h * 0.5f) * 0.5f,
                                      w * 0.5f, h * 0.5f);

    artwork->setTransformToFit(area, juce::RectanglePlacement::stretchToFit);
    artwork->draw(g, 0.333f);
}

void InfoPanel::resized()
{
    const int width = getWidth();
    const int height = getHeight();

    closeButton.setBounds(0, 0, width, height);

    // Each box is twice as wide as its text and as high as the font; the text starts at the box's left
    // edge, so the right-hand lines end at the same distance from the panel's right edge.
    const int f = static_cast<int>(infoFont.getHeight());
    auto textWidth = [this](const juce::Label& label)
    { return static_cast<int>(std::ceil(infoFont.getStringWidthFloat(label.getText()))); };
    auto place = [&](juce::Label& label, int x, int y) { label.setBounds(x, y, 2 * textWidth(label), f); };
    auto rightColumn = [&](const juce::Label& label) { return width - 2 * f - textWidth(label) - 6; };

    place(productLabel, 2 * f - 2, f - 2);
    place(websiteLabel, rightColumn(websiteLabel), f - 2);
    place(emailLabel, rightColumn(emailLabel), 2 * f - 2);
    place(buildLabel, rightColumn(buildLabel), height - 2 * f + 2);
    place(versionLabel, rightColumn(versionLabel), height - 3 * f + 2);
}
} // namespace talvex::gui
