#pragma once

#include "editor/OmbrelComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class OmbrelAudioProcessor;

// The editor the host shows: the main panel at its design size, scaled uniformly to the window, which the
// user can shrink to half size at a fixed aspect ratio. The chosen scale is kept in a settings file.
class WrappedOmbrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit WrappedOmbrelAudioProcessorEditor(OmbrelAudioProcessor& processor);
    ~WrappedOmbrelAudioProcessorEditor() override;

    void resized() override;

    // The settings file's options. Its folder is the framework's default for these options unless the
    // environment variable OMBREL_SETTINGS_FOLDER names another one.
    static juce::PropertiesFile::Options settingsOptions();

    static constexpr const char* scaleKey = "scaleFactor";
    static constexpr double defaultScale = 0.6;
    static constexpr double noSettingsScale = 1.0;
    static constexpr double minimumScale = 0.5;
    static constexpr double maximumScale = 1.0;

    OmbrelComponent mainComponent;
    juce::ApplicationProperties applicationProperties;

private:
    double readStoredScale();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WrappedOmbrelAudioProcessorEditor)
};
