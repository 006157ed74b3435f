#include "plugin/OmbrelAudioProcessor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
float gainOf(OmbrelAudioProcessor& p)
{
    return p.apvts.getRawParameterValue("Gain")->load();
}

void setGain(OmbrelAudioProcessor& p, float plain)
{
    auto* gain = p.apvts.getParameter("Gain");
    gain->setValueNotifyingHost(gain->convertTo0to1(plain));
}

juce::MemoryBlock saveState(OmbrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// The framework's binary envelope around an arbitrary text, as copyXmlToBinary writes it: magic number,
// text length (without the terminating zero), text, zero byte.
juce::MemoryBlock envelope(const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out << text;
    out.writeByte(0);
    return out.getMemoryBlock();
}

void restore(OmbrelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace

TEST(State, StoresTheParameterTreeAsVersionedXml)
{
    OmbrelAudioProcessor p;
    setGain(p, 0.73f);
    const auto block = saveState(p);

    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMETERS");
    EXPECT_EQ(xml->getStringAttribute("version"), "1.1.0");
    const auto* param = xml->getChildByAttribute("id", "Gain");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->getTagName(), "PARAM");
    EXPECT_NEAR(param->getDoubleAttribute("value"), 0.73, 1e-6);
}

TEST(State, RoundTripsEveryGainSettingExactly)
{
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

TEST(State, ReadsWhatItKnowsFromALaterVersion)
{
    OmbrelAudioProcessor p;
    restore(
        p,
        envelope(
            "<PARAMETERS version=\"2.0.0\" colour=\"red\"><EXTRA a=\"1\"/>"
            "<PARAM id=\"Mix\" value=\"0.1\"/><PARAM id=\"Gain\" value=\"0.3\" more=\"x\"/></PARAMETERS>"));
    EXPECT_FLOAT_EQ(gainOf(p), 0.3f);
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
        restore(p, envelope(juce::String("<PARAMETERS><PARAM id=\"Gain\" value=\"") + c.value +
                            "\"/></PARAMETERS>"));
        EXPECT_NEAR(gainOf(p), c.expected, 1e-6f) << c.value;
    }
}

TEST(State, BadStatesLeaveTheCurrentValueInForce)
{
    juce::MemoryBlock valid;
    {
        OmbrelAudioProcessor p;
        setGain(p, 0.2f);
        valid = saveState(p);
    }

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases = {
        {"value not a number", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"abc\"/></PARAMETERS>")},
        {"value nan", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"nan\"/></PARAMETERS>")},
        {"value inf", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"inf\"/></PARAMETERS>")},
        {"value with junk", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"0.5abc\"/></PARAMETERS>")},
        {"value empty", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"\"/></PARAMETERS>")},
        {"value missing", envelope("<PARAMETERS><PARAM id=\"Gain\"/></PARAMETERS>")},
        {"no Gain", envelope("<PARAMETERS><PARAM id=\"Volume\" value=\"0.9\"/></PARAMETERS>")},
        {"another plug-in's XML", envelope("<SynthState><PARAM id=\"Gain\" value=\"0.9\"/></SynthState>")},
        {"JSON", envelope("{\"Gain\": 0.9}")},
        {"broken XML", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"0.9\"")},
        {"plain XML without envelope",
         []
         {
             const char* text = "<PARAMETERS><PARAM id=\"Gain\" value=\"0.9\"/></PARAMETERS>";
             return juce::MemoryBlock(text, std::strlen(text));
         }()},
        {"envelope with a huge length",
         []
         {
             juce::MemoryOutputStream out;
             out.writeInt(0x21324356);
             out.writeInt(0x7fffffff);
             out << "<PARAMETERS><PARAM id=\"Gain\" value=\"0.9\"";
             return out.getMemoryBlock();
         }()},
        {"envelope with a negative length",
         []
         {
             juce::MemoryOutputStream out;
             out.writeInt(0x21324356);
             out.writeInt(-20);
             out << "<PARAMETERS/>";
             return out.getMemoryBlock();
         }()},
    };

    for (size_t cut = 1; cut < valid.getSize(); cut += 3)
        cases.emplace_back("valid state cut to " + std::to_string(cut) + " bytes",
                           juce::MemoryBlock(valid.getData(), cut));

    for (const auto& [name, block] : cases)
    {
        OmbrelAudioProcessor p;
        setGain(p, 0.8f);
        const float before = gainOf(p);
        restore(p, block);
        const float g = gainOf(p);
        EXPECT_EQ(g, before) << name;
    }
}

TEST(State, RefusesNullAndEmptyBlocks)
{
    OmbrelAudioProcessor p;
    setGain(p, 0.65f);
    const float before = gainOf(p);
    const char byte = 0;
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(&byte, 0);
    p.setStateInformation(&byte, -1);
    p.setStateInformation(&byte, std::numeric_limits<int>::min());
    EXPECT_EQ(gainOf(p), before);
}

TEST(State, RandomBytesNeverCrash)
{
    std::mt19937 rng(20261212);
    OmbrelAudioProcessor p;
    setGain(p, 0.4f);
    const float before = gainOf(p);

    for (int i = 0; i < 2000; ++i)
    {
        juce::MemoryBlock block(static_cast<size_t>(1 + rng() % 300));
        for (size_t b = 0; b < block.getSize(); ++b)
            block[b] = static_cast<char>(rng());
        // Half of the blocks carry the envelope's magic number so the XML parser gets exercised.
        if (i % 2 == 0 && block.getSize() >= 8)
        {
            const int magic = 0x21324356;
            std::memcpy(block.getData(), &magic, 4);
        }
        restore(p, block);
    }

    EXPECT_EQ(gainOf(p), before);
}

TEST(State, DeeplyNestedXmlIsRefusedWithoutExhaustingTheStack)
{
    OmbrelAudioProcessor p;
    setGain(p, 0.3f);
    const float before = gainOf(p);

    const auto nested = juce::String::repeatedString("<PARAMETERS>", 400000);
    restore(p, envelope(nested));
    restore(p, envelope("<PARAMETERS>" + nested + "<PARAM id=\"Gain\" value=\"0.9\"/>"));

    EXPECT_EQ(gainOf(p), before);
}
