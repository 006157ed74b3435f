/*
 * Checks the processor's fixed answers to a host: its name and capability flags, one stereo bus
 * each way, which mono or stereo layouts it accepts, its single Gain parameter with its range,
 * snapping and text, a lone program that switching and renaming leave untouched, and bypass
 * passing input through unchanged. Most tests build a fresh processor, so nothing carries from one
 * test to the next; the layout test asks one processor every case and only then applies a mono
 * layout. A second block checks that the audio device manager offers both JACK and ALSA device
 * types.
 */
#include "plugin/Identity.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <functional>

namespace ombrel::test
{
namespace
{
using Set = juce::AudioChannelSet;

// Fixed capabilities a host queries before use; getBypassParameter returning nullptr means the
// processor exposes no bypass parameter of its own.
TEST(Processor, AnswersTheHostsQuestions)
{
    OmbrelAudioProcessor p;
    EXPECT_EQ(p.getName(), identity::productName);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    EXPECT_EQ(p.getBypassParameter(), nullptr);
}

// Buses can neither be added nor removed, so this single input and output pair is the whole bus
// arrangement; a host can change only the channel set on each, as the next test shows.
TEST(Processor, DeclaresOneStereoBusEachWay)
{
    OmbrelAudioProcessor p;
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE(p.getBus(true, 0)->isEnabledByDefault());
    EXPECT_TRUE(p.getBus(false, 0)->isEnabledByDefault());
    EXPECT_FALSE(p.canAddBus(true));
    EXPECT_FALSE(p.canAddBus(false));
    EXPECT_FALSE(p.canRemoveBus(true));
    EXPECT_FALSE(p.canRemoveBus(false));
}

// Accepted means input and output carry the same channel set and that set is mono or stereo; a
// disabled side, a mismatch, or any set of three or more channels is refused.
TEST(Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        {"mono to mono", Set::mono(), Set::mono(), true},
        {"stereo to stereo", Set::stereo(), Set::stereo(), true},
        {"mono to stereo", Set::mono(), Set::stereo(), false},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"disabled input, stereo output", Set::disabled(), Set::stereo(), false},
        {"disabled input, mono output", Set::disabled(), Set::mono(), false},
        {"stereo input, disabled output", Set::stereo(), Set::disabled(), false},
        {"both disabled", Set::disabled(), Set::disabled(), false},
        {"LCR to LCR", Set::createLCR(), Set::createLCR(), false},
        {"quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false},
        {"5.1 to 5.1", Set::create5point1(), Set::create5point1(), false},
        {"stereo to 5.1", Set::stereo(), Set::create5point1(), false},
    };

    OmbrelAudioProcessor p;
    for (const auto& c : cases)
    {
        // Each case is a layout of one input and one output bus, only checked against the same
        // processor and not applied, so the cases cannot affect one another.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted) << c.name;
    }

    // A layout without any main bus counts as empty channel sets.
    EXPECT_FALSE(p.checkBusesLayoutSupported({}));

    // The host can switch to mono and back.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(Set::mono());
    mono.outputBuses.add(Set::mono());
    // Unlike the check above, setBusesLayout applies the layout, after which the processor reports
    // a single output channel.
    ASSERT_TRUE(p.setBusesLayout(mono));
    EXPECT_EQ(p.getTotalNumOutputChannels(), 1);
}

// Pins each property a host or a stored project relies on: ID "Gain" with version hint 1, a linear
// 0 to 1 range in steps of 0.01, and a default of 0.5 shown with two decimals.
TEST(Processor, GainParameterIsTheOnlyParameter)
{
    OmbrelAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 1);

    auto* gain = dynamic_cast<juce::AudioParameterFloat*>(params[0]);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->getParameterID(), "Gain");
    EXPECT_EQ(gain->getVersionHint(), 1);
    EXPECT_EQ(gain->getName(100), "Gain");
    EXPECT_EQ(gain->getLabel(), "");
    EXPECT_EQ(gain->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_TRUE(gain->isAutomatable());
    EXPECT_FALSE(gain->isMetaParameter());
    EXPECT_FALSE(gain->isOrientationInverted());
    EXPECT_EQ(gain->range.start, 0.0f);
    EXPECT_EQ(gain->range.end, 1.0f);
    EXPECT_EQ(gain->range.interval, 0.01f);
    EXPECT_EQ(gain->range.skew, 1.0f);
    EXPECT_FALSE(gain->range.symmetricSkew);
    // Through the base class, getDefaultValue gives the normalised default; with a linear 0 to 1
    // range that equals the plain default of 0.5.
    const juce::AudioProcessorParameter& base = *gain;

    EXPECT_FLOAT_EQ(gain->get(), 0.5f);
    EXPECT_FLOAT_EQ(base.getDefaultValue(), 0.5f);
    EXPECT_EQ(gain->getCurrentValueAsText(), "0.50");
    // gainParameter() returns the very object the host sees in getParameters(), not another one.
    EXPECT_EQ(&p.gainParameter(), gain);
}

// Every value that reaches the parameter, as a normalised host write or as text, ends up clamped
// to 0..1 and snapped to the 0.01 grid: 0.237 becomes 0.24, 0.333 becomes 0.33, 1.2 and 2 become
// 1, and negatives become 0.
TEST(Processor, GainSnapsAndConvertsText)
{
    struct Case
    {
        const char* how;
        std::function<void(juce::RangedAudioParameter&)> apply;
        float expected;
        const char* text;
    };
    const Case cases[] = {
        {"host writes 0.237", [](auto& g) { g.setValueNotifyingHost(0.237f); }, 0.24f, "0.24"},
        {"host writes 1.2", [](auto& g) { g.setValueNotifyingHost(1.2f); }, 1.0f, "1.00"},
        {"host writes -0.5", [](auto& g) { g.setValueNotifyingHost(-0.5f); }, 0.0f, "0.00"},
        {"text 0.75", [](auto& g) { g.setValueNotifyingHost(g.getValueForText("0.75")); }, 0.75f, "0.75"},
        {"text 2", [](auto& g) { g.setValueNotifyingHost(g.getValueForText("2")); }, 1.0f, "1.00"},
        {"text -1", [](auto& g) { g.setValueNotifyingHost(g.getValueForText("-1")); }, 0.0f, "0.00"},
        {"text 0.333", [](auto& g) { g.setValueNotifyingHost(g.getValueForText("0.333")); }, 0.33f, "0.33"},
    };

    for (const auto& c : cases)
    {
        // A fresh processor per case, so each one starts from the default of 0.5.
        OmbrelAudioProcessor p;
        auto& gain = p.gainParameter();
        c.apply(gain);
        // The 1e-6 tolerance absorbs float rounding, since a snapped value such as 0.24 has no
        // exact binary form.
        EXPECT_NEAR(gainOf(p), c.expected, 1e-6f) << c.how;
        EXPECT_EQ(gain.getCurrentValueAsText(), c.text) << c.how;
    }
}

// Program calls with any index, negative or far out of range included, change nothing: the current
// program stays 0, every name stays empty, and the gain keeps its default of 0.5.
TEST(Processor, HasOneEmptyProgramThatNothingChanges)
{
    OmbrelAudioProcessor p;
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);

    for (int index : {-1, 0, 1, 7, 1000})
    {
        p.setCurrentProgram(index);
        p.changeProgramName(index, "Renamed");
        EXPECT_EQ(p.getCurrentProgram(), 0) << index;
        EXPECT_EQ(p.getProgramName(index), "") << index;
    }
    EXPECT_FLOAT_EQ(gainOf(p), 0.5f);
}

TEST(Processor, FrameworkBypassPassesInputThrough)
{
    OmbrelAudioProcessor p;
    p.prepareToPlay(48000.0, 256);

    juce::AudioBuffer<float> buffer(2, 256);
    fillSine(buffer, 48000.0, 440.0, 0.8);
    // Scaling channel 1 by -0.5 makes the two channels differ, so a swapped or mixed channel would
    // fail the comparison.
    buffer.applyGain(1, 0, 256, -0.5f);

    juce::AudioBuffer<float> original(buffer);
    juce::MidiBuffer midi;
    // Bypass must return the buffer bit for bit, which is why ASSERT_EQ is used rather than a
    // tolerance.
    p.processBlockBypassed(buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(buffer.getSample(ch, i), original.getSample(ch, i))
                << "channel " << ch << " sample " << i;
}
} // namespace
} // namespace ombrel::test

namespace ombrel::test
{
namespace
{
// The Standalone's audio settings offer JACK beside ALSA (the framework loads the JACK library only when
// the program scans for devices, so this holds on a machine without it too).
TEST(Processor, StandaloneCodeOffersJackAndAlsa)
{
    // createAudioDeviceTypes only builds the type objects; their names are listed without opening
    // any device.
    juce::AudioDeviceManager devices;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    devices.createAudioDeviceTypes(types);
    juce::StringArray names;
    for (const auto* type : types)
        names.add(type->getTypeName());
    // The joined list in the message shows which types were offered when one is missing.
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ");
    EXPECT_TRUE(names.contains("JACK")) << names.joinIntoString(", ");
}
} // namespace
} // namespace ombrel::test
