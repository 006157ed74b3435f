// The stored-state reader on its own: what it takes from a block, and everything it refuses. The
// processor's use of it (clamping, leaving the value in force) is in StateTests; the patched format
// wrappers, which hand it the blocks, are fuzzed through the built bundles (tests/host).

#include "plugin/Identity.h"
#include "plugin/StoredState.h"
#include "tests/support/StoredStateLayout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ombrel::test
{
namespace
{
using layout::Bytes;
using layout::nested;

// Runs the reader in two stages: a null tree means the whole block was refused; otherwise
// parameterValue looks up Gain, which can still come back empty when the value is missing or not a
// number.
std::optional<double> readGain(const Bytes& block)
{
    const auto tree = storedState::readParameterTree(block.data(), static_cast<int>(block.size()));
    if (tree == nullptr)
        return std::nullopt;
    return storedState::parameterValue(*tree, "Gain");
}

Bytes envelope(const std::string& xml)
{
    return layout::binaryXmlEnvelope(xml);
}

// Wraps `inside` in a PARAMETERS root tagged with the current version string, so the cases differ
// only in their content.
std::string tree(const std::string& inside)
{
    return std::string("<PARAMETERS version=\"") + identity::versionString + "\">" + inside + "</PARAMETERS>";
}

// One table of blocks, each paired with the gain the reader should return or with nullopt where it
// must refuse; values outside 0..1 are expected back unchanged.
TEST(StoredState, ReadsWhatItKnowsAndRefusesEverythingElse)
{
    const Bytes valid = envelope(layout::parametersXml("0.37"));
    struct Case
    {
        std::string name;
        Bytes block;
        std::optional<double> gain; // nothing: refused
    };
    // Nesting 31 extra levels inside PARAMETERS is read and 32 is refused; the slices of `valid`
    // cut at 8 bytes, the header length the other cases copy, and at its last byte, the
    // terminating zero.
    std::vector<Case> cases = {
        // Good
        {"a state of ours", valid, 0.37},
        {"a later version's, with more in it",
         envelope(
             "<PARAMETERS version=\"2.0.0\" colour=\"red\"><EXTRA a=\"1\"/><PARAM id=\"Mix\" value=\"0.1\"/>"
             "<PARAM id=\"Gain\" value=\"0.3\" more=\"x\"/></PARAMETERS>"),
         0.3},
        {"white space around the value", envelope(tree("<PARAM id=\"Gain\" value=\" 0.42 \"/>")), 0.42},
        {"character references", envelope(tree("<PARAM id=\"&#71;ain\" value=\"0&#46;5\"/>")), 0.5},
        {"nested to the limit",
         envelope(tree(nested("<a>", "</a>", 31) + "<PARAM id=\"Gain\" value=\"0.6\"/>")), 0.6},
        // Out of range: read as it is; the processor clamps it
        {"above the range", envelope(tree("<PARAM id=\"Gain\" value=\"1e9\"/>")), 1e9},
        {"below the range", envelope(tree("<PARAM id=\"Gain\" value=\"-5\"/>")), -5.0},
        // Not a number
        {"letters", envelope(tree("<PARAM id=\"Gain\" value=\"abc\"/>")), std::nullopt},
        {"NaN", envelope(tree("<PARAM id=\"Gain\" value=\"nan\"/>")), std::nullopt},
        {"infinity", envelope(tree("<PARAM id=\"Gain\" value=\"inf\"/>")), std::nullopt},
        {"a number with junk after it", envelope(tree("<PARAM id=\"Gain\" value=\"0.5abc\"/>")),
         std::nullopt},
        {"an empty value", envelope(tree("<PARAM id=\"Gain\" value=\"\"/>")), std::nullopt},
        {"no value", envelope(tree("<PARAM id=\"Gain\"/>")), std::nullopt},
        {"no Gain", envelope(tree("<PARAM id=\"Volume\" value=\"0.9\"/>")), std::nullopt},
        // Foreign
        {"another plug-in's XML", envelope("<SynthState><PARAM id=\"Gain\" value=\"0.9\"/></SynthState>"),
         std::nullopt},
        {"JSON", envelope(R"({"PARAMETERS": {"Gain": 0.9}})"), std::nullopt},
        {"broken XML", envelope("<PARAMETERS><PARAM id=\"Gain\" value=\"0.9\""), std::nullopt},
        {"XML without the envelope", Bytes(valid.begin() + 8, valid.end()), std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
        // Cut and extended
        {"the envelope alone", Bytes(valid.begin(), valid.begin() + 8), std::nullopt},
        {"without its terminating zero", Bytes(valid.begin(), valid.end() - 1), std::nullopt},
        {"a byte appended", layout::operator+(valid, Bytes{0}), std::nullopt},
        {"a second envelope appended", layout::operator+(valid, valid), std::nullopt},
        {"a length that claims more", layout::binaryXmlEnvelope(layout::parametersXml("0.9"), 0x7fffffff),
         std::nullopt},
        {"a length that claims less", layout::binaryXmlEnvelope(layout::parametersXml("0.9"), 4),
         std::nullopt},
        {"a negative length", layout::binaryXmlEnvelope("<PARAMETERS/>", 0xffffffecu), std::nullopt},
        // Deep and hostile
        {"nested one deeper than the limit",
         envelope(tree(nested("<a>", "</a>", 32) + "<PARAM id=\"Gain\" value=\"0.6\"/>")), std::nullopt},
        {"nested 400000 deep", envelope(nested("<PARAMETERS>", "</PARAMETERS>", 400000)), std::nullopt},
        {"nesting hidden in a comment",
         envelope(tree("<!-- " + nested("<a>", "</a>", 40) + " --><PARAM id=\"Gain\" value=\"0.6\"/>")),
         std::nullopt},
        {"nesting hidden in CDATA", envelope(tree("<r><![CDATA[" + nested("<a>", "", 40) + "]]></r>")),
         std::nullopt},
        {"a declared entity", envelope("<!DOCTYPE P [<!ENTITY e \"<a><a>\">]>" + tree("&e;")), std::nullopt},
        {"an unknown reference hiding a tag", envelope(tree("<r v=\"&\">;<a v=\">") + "\"/>"), std::nullopt},
        {"a closing tag with nothing open", envelope("</PARAMETERS>" + tree("")), std::nullopt},
    };
    // Adds cuts of 1, 4, 7 and so on, up to less than the whole block; every such truncation must
    // be refused.
    for (std::ptrdiff_t cut = 1; cut < static_cast<std::ptrdiff_t>(valid.size()); cut += 3)
        cases.push_back({"cut to " + std::to_string(cut) + " bytes",
                         Bytes(valid.begin(), valid.begin() + cut), std::nullopt});

    for (const Case& c : cases)
    {
        const auto gain = readGain(c.block);
        if (c.gain.has_value())
        {
            ASSERT_TRUE(gain.has_value()) << c.name << ": refused";
            EXPECT_DOUBLE_EQ(*gain, *c.gain) << c.name;
        }
        else
        {
            // Only reached when a block that should be refused was read, so gain holds a value and
            // dereferencing it for the message is defined.
            EXPECT_FALSE(gain.has_value()) << c.name << ": read " << *gain;
        }
    }
    // Null data with a positive size, and a negative size over valid data, must return a null
    // tree.
    EXPECT_EQ(storedState::readParameterTree(nullptr, 100), nullptr);
    EXPECT_EQ(storedState::readParameterTree(valid.data(), -1), nullptr);
}

TEST(StoredState, RandomBytesAreRefusedWithoutCrashing)
{
    // A fixed seed gives the same 5000 blocks on every run, so any failure can be reproduced.
    std::mt19937 random(20261212);
    for (int i = 0; i < 5000; ++i)
    {
        Bytes block(1 + random() % 300);
        for (auto& byte : block)
            byte = static_cast<std::uint8_t>(random());
        // Half of the blocks carry a well-formed envelope header, so the guard and the parser get them.
        if (i % 2 == 0 && block.size() > storedState::envelopeOverhead)
        {
            // The header claims the block size minus envelopeOverhead bytes; only its first 8
            // bytes are copied over the random ones, and the last byte is set to zero, so the
            // random body reaches the XML parser.
            const Bytes header = layout::binaryXmlEnvelope(
                std::string(block.size() - storedState::envelopeOverhead, 'x'),
                static_cast<std::uint32_t>(block.size() - storedState::envelopeOverhead));
            std::copy(header.begin(), header.begin() + 8, block.begin());
            block.back() = 0;
        }
        // No random body is expected to form a PARAMETERS tree with a readable Gain, so every
        // block must be refused.
        EXPECT_FALSE(readGain(block).has_value()) << layout::hexPreview(block);
    }
}

// parseFiniteNumber accepts surrounding spaces or tabs and hexadecimal, but refuses empty or blank
// text, NaN, infinities, overflow such as 1e999, two numbers, and a comma as the decimal point.
TEST(StoredState, FiniteNumbersOnly)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0.6", 0.6},
        {"  1.5\t", 1.5},
        {"-0", -0.0},
        {"1e-3", 1e-3},
        {"0x10", 16.0},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"nan", std::nullopt},
        {"-inf", std::nullopt},
        {"1e999", std::nullopt},
        {"0.5 0.6", std::nullopt},
        {"0,5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases)
    {
        const auto value = storedState::parseFiniteNumber(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (value)
        {
            // Exact equality rather than a tolerance, so parsing must give the precise double; -0
            // compares equal to 0, so the sign of zero is not checked.
            EXPECT_EQ(*value, *c.value) << "'" << c.text << "'";
        }
    }
}
} // namespace
} // namespace ombrel::test
