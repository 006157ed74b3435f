// Renders the editor off-screen, exactly as the plug-in's own code paints it, into the PNG files the window
// tests compare their screen grabs with:
//
//   editor-0.6.png  panel-0.6.png  editor-1.0.png  panel-1.0.png
//
// "editor" is the editor as it opens (fresh processor, information panel hidden), "panel" the same editor
// with the information panel shown. Usage: window_reference_renders OUTPUT-FOLDER

#include "editor/WrappedOmbrelAudioProcessorEditor.h"
#include "gui/InfoPanel.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/Components.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    return stream != nullptr && juce::PNGImageFormat().writeImageToStream(image, *stream);
}

juce::Image render(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: window_reference_renders OUTPUT-FOLDER\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File output(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (!output.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }

    // The editor keeps its scale in a settings file: give it a folder of its own inside the output, so
    // rendering never touches a real settings file.
    const auto settings = output.getChildFile("settings");
    settings.deleteRecursively();
    settings.createDirectory();
#if defined(_WIN32)
    _putenv_s("OMBREL_SETTINGS_FOLDER", settings.getFullPathName().toRawUTF8());
#else
    ::setenv("OMBREL_SETTINGS_FOLDER", settings.getFullPathName().toRawUTF8(), 1);
#endif

    for (const auto* scale : {"0.6", "1.0"})
    {
        ombrel::OmbrelAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        auto* panel = ombrel::test::findComponent<talvex::gui::InfoPanel>(*editor);
        if (panel == nullptr)
        {
            std::fprintf(stderr, "the processor made no Ombrel editor\n");
            return 1;
        }

        const auto s = juce::String(scale).getDoubleValue();
        editor->setSize(juce::roundToInt(ombrel::OmbrelComponent::designWidth * s),
                        juce::roundToInt(ombrel::OmbrelComponent::designHeight * s));

        const auto closed = render(*editor);
        panel->setVisible(true);
        const auto open = render(*editor);

        if (!writePng(closed, output.getChildFile(juce::String("editor-") + scale + ".png")) ||
            !writePng(open, output.getChildFile(juce::String("panel-") + scale + ".png")))
        {
            std::fprintf(stderr, "cannot write into %s\n", output.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    settings.deleteRecursively();
    return 0;
}
