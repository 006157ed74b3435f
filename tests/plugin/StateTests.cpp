// The processor's stored state: what it writes, and what it does with what it reads. Which blocks the
// reader refuses is StoredStateTests' table; the framework's record around the processor's part is tested
// through the built bundles (tests/host).

#include "plugin/Identity.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"
#include "tests/support/StoredStateLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace ombrel::test
{
namespace
{
// Captures whatever getStateInformation writes into a new block, as a host does when it saves a
// project.
juce::MemoryBlock saveState(juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Two overloads, so a test can restore either hand-built bytes from the layout helpers or a block
// a processor saved; both pass the size as the int that setStateInformation takes.
void restore(juce::AudioProcessor& p, const layout::Bytes& block)
{
    p.setStateInformation(block.data(), static_cast<int>(block.size()));
}

void restore(juce::AudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Reads the saved block back with the framework's binary-XML reader and expects a PARAMETERS root
// carrying the product version, holding a PARAM element whose value is the plain gain, 0.73 here.
TEST(State, StoresTheParameterTreeAsVersionedXml)
{
    OmbrelAudioProcessor p;
    setGain(p, 0.73f);
    const auto block = saveState(p);

    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMETERS");
    EXPECT_EQ(xml->getStringAttribute("version"), identity::versionString);
    const auto* param = xml->getChildByAttribute("id", "Gain");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->getTagName(), "PARAM");
    EXPECT_NEAR(param->getDoubleAttribute("value"), 0.73, 1e-6);
}

TEST(State, RoundTripsEveryGainSettingExactly)
{
    // All 101 snapped steps from 0.00 to 1.00 must come back exactly equal, not merely close.
    for (int step = 0; step <= 100; ++step)
    {
        OmbrelAudioProcessor source;
        setGain(source, static_cast<float>(step) / 100.0f);
        const auto block = saveState(source);

        OmbrelAudioProcessor target;
        restore(target, block);
        EXPECT_EQ(gainOf(target), gainOf(source)) << "step " << step;

        // Saving again gives the same bytes: a project saved twice does not change.
        EXPECT_EQ(saveState(target), block) << "step " << step;
    }
}

TEST(State, ClampsAndSnapsReadableValues)
{
    struct Case
    {
        const char* value;
        float expected;
    };
    const Case cases[] = {
        {"1e9", 1.0f}, {"1.5", 1.0f}, {"-5", 0.0f}, {"-0.0001", 0.0f}, {"0.237", 0.24f}, {" 0.42 ", 0.42f},
    };
    for (const auto& c : cases)
    {
        OmbrelAudioProcessor p;
        setGain(p, 0.8f);
        restore(p, layout::binaryXmlEnvelope(layout::parametersXml(c.value)));
        EXPECT_NEAR(gainOf(p), c.expected, 1e-6f) << c.value;
    }
}

// Blocks that are not a number, foreign XML, or cut five bytes short must all leave the gain
// exactly as it was before the call.
TEST(State, WhatItCannotReadLeavesTheCurrentValueInForce)
{
    const layout::Bytes valid = layout::binaryXmlEnvelope(layout::parametersXml("0.2"));
    const layout::Bytes refused[] = {
        layout::binaryXmlEnvelope(layout::parametersXml("abc")), // not a number
        layout::binaryXmlEnvelope("<SynthState><PARAM id=\"Gain\" value=\"0.2\"/></SynthState>"), // foreign
        layout::Bytes(valid.begin(), valid.end() - 5),                                            // cut short
    };
    for (const auto& block : refused)
    {
        OmbrelAudioProcessor p;
        setGain(p, 0.8f);
        const float before = gainOf(p);
        restore(p, block);
        EXPECT_EQ(gainOf(p), before) << layout::hexPreview(block);
    }

    OmbrelAudioProcessor p;
    setGain(p, 0.65f);
    const float before = gainOf(p);
    const char byte = 0;
    // A null pointer with a positive size, and zero or negative sizes down to the smallest int,
    // must neither crash nor change the gain.
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(&byte, 0);
    p.setStateInformation(&byte, -1);
    p.setStateInformation(&byte, std::numeric_limits<int>::min());
    EXPECT_EQ(gainOf(p), before);
}
} // namespace
} // namespace ombrel::test
