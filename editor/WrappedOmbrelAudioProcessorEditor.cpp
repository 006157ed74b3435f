#include "editor/WrappedOmbrelAudioProcessorEditor.h"

#include "plugin/Identity.h"
#include "plugin/StoredState.h"

#include <cstdlib>

namespace ombrel
{
namespace
{
constexpr int designWidth = OmbrelComponent::designWidth;
constexpr int designHeight = OmbrelComponent::designHeight;

// /… on Linux; C:\… or \\server\… on Windows.
bool isAbsoluteFolder(const char* path)
{
#if JUCE_WINDOWS
    return juce::File::isAbsolutePath(juce::String::fromUTF8(path));
#else
    return *path == '/';
#endif
}
} // namespace

WrappedOmbrelAudioProcessorEditor::WrappedOmbrelAudioProcessorEditor(
    juce::AudioProcessor& processorToEdit, juce::RangedAudioParameter& gain,
    const talvex::gui::InfoPanel::Texts& texts)
    : juce::AudioProcessorEditor(processorToEdit), mainComponent(gain, texts)
{
    addAndMakeVisible(mainComponent);

    applicationProperties.setStorageParameters(settingsOptions());

    getConstrainer()->setFixedAspectRatio(static_cast<double>(designWidth) /
                                          static_cast<double>(designHeight));
    getConstrainer()->setSizeLimits(designWidth / 2, designHeight / 2, designWidth, designHeight);
    setResizable(true, true);

    // Rounded, not truncated: the stored scale is the single-precision width / 800, so truncating 800 times
    // it would give back one pixel less than the user left for some widths (499 reopened as 498).
    const double scale = readStoredScale();
    setSize(juce::roundToInt(designWidth * scale), juce::roundToInt(designHeight * scale));
}

WrappedOmbrelAudioProcessorEditor::~WrappedOmbrelAudioProcessorEditor() = default;

juce::PropertiesFile::Options WrappedOmbrelAudioProcessorEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = identity::productName;
    options.filenameSuffix = "talvexsettings";
    options.folderName = {};
    options.osxLibrarySubFolder =
        juce::String("Application Support/") + identity::vendorName + "/" + identity::productName;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // An absolute folder replaces both the shared and the per-user location (used by the tests, and by
    // anyone who keeps settings elsewhere).
    if (const char* folder = std::getenv("OMBREL_SETTINGS_FOLDER");
        folder != nullptr && isAbsoluteFolder(folder))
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

    const auto value = storedState::parseFiniteNumber(settings->getValue(scaleKey));
    return value ? juce::jlimit(minimumScale, maximumScale, *value) : defaultScale;
}

void WrappedOmbrelAudioProcessorEditor::resized()
{
    const float scale = static_cast<float>(getWidth()) / static_cast<float>(designWidth);

    if (auto* settings = applicationProperties.getCommonSettings(true))
        settings->setValue(scaleKey, static_cast<double>(scale));

    mainComponent.setTransform(juce::AffineTransform::scale(scale));
    mainComponent.setBounds(0, 0, designWidth, designHeight);
}
} // namespace ombrel
