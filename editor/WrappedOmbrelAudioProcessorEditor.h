#pragma once

#include "editor/OmbrelComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrel
{
// The editor the host shows: the main panel at its design size, scaled uniformly to the window, which the
// user can shrink to half size at a fixed aspect ratio. The chosen scale is kept in a settings file.
class WrappedOmbrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr const char* scaleKey = "scaleFactor";
    static constexpr double defaultScale = 0.6;    // with a settings file that holds no usable scale
    static constexpr double noSettingsScale = 1.0; // when no settings file can be had at all
    static constexpr double minimumScale = 0.5;
    static constexpr double maximumScale = 1.0;

    // `gain` is the processor's "Gain" parameter; `texts` are the information panel's lines.
    WrappedOmbrelAudioProcessorEditor(juce::AudioProcessor& processor, juce::RangedAudioParameter& gain,
                                      const talvex::gui::InfoPanel::Texts& texts);
    ~WrappedOmbrelAudioProcessorEditor() override;

    void resized() override;

    // The settings file's options. Its folder is the framework's default for these options unless the
    // environment variable OMBREL_SETTINGS_FOLDER names an absolute folder.
    static juce::PropertiesFile::Options settingsOptions();

private:
    double readStoredScale();

    OmbrelComponent mainComponent;
    juce::ApplicationProperties applicationProperties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WrappedOmbrelAudioProcessorEditor)
};
} // namespace ombrel
