#include "editor/WrappedOmbrelAudioProcessorEditor.h"

#include "plugin/OmbrelAudioProcessor.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int designWidth = OmbrelComponent::designWidth;
constexpr int designHeight = OmbrelComponent::designHeight;
} // namespace

WrappedOmbrelAudioProcessorEditor::WrappedOmbrelAudioProcessorEditor(OmbrelAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), mainComponent(processor)
{
    addAndMakeVisible(mainComponent);

    applicationProperties.setStorageParameters(settingsOptions());

    getConstrainer()->setFixedAspectRatio(static_cast<double>(designWidth) /
                                          static_cast<double>(designHeight));
    getConstrainer()->setSizeLimits(designWidth / 2, designHeight / 2, designWidth, designHeight);
    setResizable(true, true);

    const double scale = readStoredScale();
    setSize(static_cast<int>(designWidth * scale), static_cast<int>(designHeight * scale));
}

WrappedOmbrelAudioProcessorEditor::~WrappedOmbrelAudioProcessorEditor() = default;

juce::PropertiesFile::Options WrappedOmbrelAudioProcessorEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ombrel";
    options.filenameSuffix = "talvexsettings";
    options.folderName = {};
    options.osxLibrarySubFolder = juce::String("Application Support/") + "Talvex" + "/" + "Ombrel";
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // An absolute folder replaces both the shared and the per-user location (used by the tests, and by
    // anyone who keeps settings elsewhere).
    if (const char* folder = std::getenv("OMBREL_SETTINGS_FOLDER"); folder != nullptr && *folder == '/')
        options.folderName = juce::String::fromUTF8(folder);

    return options;
}

// The stored scale, clamped into the editor's size limits. A missing value or one that is not a number
// gives the default; with no settings object at all the editor opens at full size.
double WrappedOmbrelAudioProcessorEditor::readStoredScale()
{
    auto* settings = applicationProperties.getCommonSettings(true);

    if (settings == nullptr)
        return noSettingsScale;

    const auto text = settings->getValue(scaleKey).trim();
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);

    if (utf8.empty() || *end != '\0' || !std::isfinite(value))
        return defaultScale;

    return juce::jlimit(minimumScale, maximumScale, value);
}

void WrappedOmbrelAudioProcessorEditor::resized()
{
    const float scale = static_cast<float>(getWidth()) / static_cast<float>(designWidth);

    if (auto* settings = applicationProperties.getCommonSettings(true))
        settings->setValue(scaleKey, static_cast<double>(scale));

    mainComponent.setTransform(juce::AffineTransform::scale(scale));
    mainComponent.setBounds(0, 0, designWidth, designHeight);
}
