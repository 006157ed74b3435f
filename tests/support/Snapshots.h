#pragma once

// Pictures the tests looked at, kept for a person to look at too: set OMBREL_SNAPSHOT_DIR to a folder and
// every test that renders or grabs the editor saves what it saw there as PNG.

#include <juce_graphics/juce_graphics.h>

namespace ombrel::test
{
inline void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("OMBREL_SNAPSHOT_DIR", {});
    if (folder.isEmpty() || !image.isValid())
        return;
    const auto file = juce::File(folder).getChildFile(name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream(image, *stream);
}
} // namespace ombrel::test
