#pragma once

// A fresh folder for one test, removed with everything in it when the test is done.

#include <juce_core/juce_core.h>

namespace ombrel::test
{
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const juce::String& purpose = "ombrel-test")
        : folder(juce::File::createTempFile("." + purpose))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};
} // namespace ombrel::test
