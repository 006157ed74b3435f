// The built VST3 and LV2 bundles, scanned, described, instantiated and run through the framework's
// own plug-in hosting, as a host application built on the framework would do it.

#include "dsp/SaturatorChain.h"
#include "plugin/Identity.h"
#include "tests/support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace ombrel::test
{
namespace
{
juce::File vst3Bundle()
{
    // <bundle>.vst3/Contents/<architecture>-linux/<bundle>.so
    return juce::File(OMBREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File lv2Bundle()
{
    return juce::File(OMBREL_LV2_BINARY).getParentDirectory();
}

struct HostedFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    // The folder a host scans and what the scan reports for this product.
    std::function<juce::File()> searchFolder;
    std::function<juce::String()> identifier;
    // What the framework's description carries for this format.
    const char* version;
    const char* category;
};

void PrintTo(const HostedFormat& format, std::ostream* os)
{
    *os << format.name;
}

const HostedFormat formats[] = {
    {"VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
     [] { return vst3Bundle().getParentDirectory(); }, [] { return vst3Bundle().getFullPathName(); },
     identity::versionString, "Fx"},
    // LV2 descriptions carry no version in the framework version in use (the bundle's data has
    // it as doap:release), and the category is the LV2 class label: the bundle declares an
    // lv2:DistortionPlugin.
    {"LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); },
     [] { return lv2Bundle().getParentDirectory(); }, [] { return juce::String(identity::lv2Uri); }, "",
     "Distortion Plugin"},
};

::testing::AssertionResult allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return ::testing::AssertionFailure()
                       << "channel " << c << " sample " << i << " is " << buffer.getSample(c, i);
    return ::testing::AssertionSuccess();
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

juce::String parameterNames(juce::AudioProcessor& processor)
{
    juce::StringArray names;
    for (auto* parameter : processor.getParameters())
        names.add("\"" + parameter->getName(100) + "\"");
    return names.joinIntoString(", ");
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

class HostedPlugin : public ::testing::TestWithParam<HostedFormat>
{
protected:
    void SetUp() override
    {
        format = GetParam().create();

        // A host scans its plug-in folders before it describes or opens anything: LV2 hosting
        // only knows the bundles it has scanned.
        scanned = format->searchPathsForPlugins(
            juce::FileSearchPath(GetParam().searchFolder().getFullPathName()), true, false);
    }

    // The description the format gives for the built bundle; fails the test unless there is one.
    std::unique_ptr<juce::PluginDescription> describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, GetParam().identifier());

        EXPECT_EQ(found.size(), 1) << "descriptions found for " << GetParam().identifier();
        if (found.isEmpty())
            return nullptr;

        return std::unique_ptr<juce::PluginDescription>(found.removeAndReturn(0));
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        const auto description = describe();
        if (description == nullptr)
            return nullptr;

        juce::String error;
        auto instance = format->createInstanceFromDescription(*description, sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    // Runs blocks of a sine through the instance, in place, the way the framework's hosts hand audio to a
    // plug-in, and checks each against the same blocks through the signal chain in this process.
    static void playAndCompare(juce::AudioPluginInstance& instance, int numBlocks)
    {
        SaturatorChain chain;
        chain.prepare(sampleRate);
        const auto numChannels =
            juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

        for (int block = 0; block < numBlocks; ++block)
        {
            const auto samples =
                sine(1000.0, sampleRate, 0.5, blockSize, static_cast<std::size_t>(block * blockSize));
            juce::AudioBuffer<float> buffer(numChannels, blockSize);
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom(c, 0, samples.data(), blockSize);
            juce::AudioBuffer<float> expected(buffer);

            juce::MidiBuffer midi;
            instance.processBlock(buffer, midi);
            {
                const juce::ScopedNoDenormals noDenormals;
                chain.process(0.5f, expected.getArrayOfWritePointers(), numChannels, blockSize);
            }
            ASSERT_TRUE(allFinite(buffer)) << "block " << block;
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ(buffer.getSample(c, i), expected.getSample(c, i))
                        << "block " << block << ", channel " << c << ", sample " << i;
        }
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::StringArray scanned;
};

TEST_P(HostedPlugin, IsFoundWhenScanningItsFolder)
{
    EXPECT_TRUE(scanned.contains(GetParam().identifier()))
        << GetParam().identifier() << " is not among: " << scanned.joinIntoString(", ");
    EXPECT_TRUE(format->fileMightContainThisPluginType(GetParam().identifier()));
}

TEST_P(HostedPlugin, IsDescribedAsTheProduct)
{
    const auto description = describe();
    ASSERT_NE(description, nullptr);

    EXPECT_EQ(description->name, identity::productName);
    EXPECT_EQ(description->manufacturerName, identity::vendorName);
    EXPECT_EQ(description->version, GetParam().version);
    EXPECT_EQ(description->category, GetParam().category);
    EXPECT_EQ(description->pluginFormatName, GetParam().name);
    EXPECT_FALSE(description->isInstrument);
    EXPECT_EQ(description->numInputChannels, 2);
    EXPECT_EQ(description->numOutputChannels, 2);
}

// At the default Gain, the hosted bundle's output is the signal chain's, sample for sample.
TEST_P(HostedPlugin, ProcessesAudioThroughTheSignalChain)
{
    auto instance = instantiate();
    ASSERT_NE(instance, nullptr);

    EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());

    instance->prepareToPlay(sampleRate, blockSize);
    playAndCompare(*instance, 4);
    instance->releaseResources();
}

TEST_P(HostedPlugin, ExposesGainAndBypass)
{
    auto instance = instantiate();
    ASSERT_NE(instance, nullptr);

    auto* gain = findParameter(*instance, "Gain");
    ASSERT_NE(gain, nullptr) << "parameters: " << parameterNames(*instance);
    EXPECT_FLOAT_EQ(gain->getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ(gain->getValue(), 0.5f);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr) << "parameters: " << parameterNames(*instance);
    EXPECT_FLOAT_EQ(bypass->getValue(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostedPlugin, ::testing::ValuesIn(formats),
                         [](const ::testing::TestParamInfo<HostedFormat>& format)
                         { return format.param.name; });

} // namespace
} // namespace ombrel::test
