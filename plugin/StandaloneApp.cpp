// The Standalone program's application: the framework's standalone window around the plug-in, set up as
// the framework's own standalone application sets it up (the same settings file, window and audio set-up),
// and a display check first. Built into the Standalone target only, which sets
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP so that the framework leaves the application to this file.

#include <cstdlib>
#include <iostream>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace ombrel
{
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8(JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override
    {
    }

    void initialise(const juce::String&) override
    {
        // Creating a window without a display crashes inside the windowing code: say what is missing and
        // end instead.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            const char* displayName = std::getenv("DISPLAY");
            std::cerr << getApplicationName() << " needs a graphical display, and "
                      << (displayName != nullptr && *displayName != 0
                              ? "the display \"" + juce::String(displayName) + "\" could not be opened"
                              : juce::String("DISPLAY is not set"))
                      << ". Start it from a desktop session, or render files without one with ombrel-render."
                      << std::endl;
            setApplicationReturnValue(1);
            quit();
            return;
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // A modal dialog (the audio settings) closes first; then the quit is asked again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace ombrel

JUCE_CREATE_APPLICATION_DEFINE(ombrel::StandaloneApp)
