// Stored states against the built LV2 bundle, loaded through lilv the way LV2 hosts load it.
//
// The plug-in stores its state as one property, <plug-in URI>:StateString, of type atom:String: the
// processor's state as "<size>.<digits>", the digits being the framework's own base-64 form. A host
// hands back whatever its session or preset file holds, so each case below restores such a property
// (or a whole Turtle state) in a child process of its own; afterwards the plug-in must still run a
// block into finite audio and save a well-formed state.

#include "ChildProcess.h"
#include "tests/support/Lv2StoredState.h"
#include "plugin/Identity.h"
#include "tests/support/StoredStateLayout.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace
{
using namespace ombrel::test::layout;
using ombrel::hosttest::ChildChannel;
using ombrel::hosttest::runInChild;
using namespace ombrel::lv2host;

const std::string pluginUri = ombrel::identity::lv2Uri;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::string bundleDirectory()
{
    return ombrel::lv2host::bundleOf(OMBREL_LV2_BINARY);
}

//==================================================================================================
// One case: what restore() is handed, or a Turtle state, and the gain the instance must hold
// afterwards (the default 0.5 when the state is refused), if that is known.

struct Lv2Case
{
    std::string name;
    std::vector<StateProperty> properties;
    std::optional<std::string> turtle;
    std::optional<double> gain;
    // When set, saving afterwards must give exactly this text.
    std::optional<std::string> savedText;
};

std::unique_ptr<Plugin> loadPlugin(ChildChannel& channel)
{
    std::string error;
    auto plugin = Plugin::load(bundleDirectory(), pluginUri, sampleRate, blockSize, error);
    if (plugin == nullptr)
        channel.send("loading the bundle failed: " + error);
    return plugin;
}

// Runs each case in its own child; returns a message for each that failed.
std::vector<std::string> runLv2Cases(const std::vector<Lv2Case>& cases)
{
    std::vector<std::string> failures;

    for (const auto& c : cases)
    {
        const auto child = runInChild(
            [&c](ChildChannel& channel)
            {
                auto plugin = loadPlugin(channel);
                if (plugin == nullptr)
                    return 2;

                // Restoring before the first block, as a host opening a session does; whether the
                // plug-in reports the state as refused is its business.
                if (c.turtle)
                    plugin->restoreTurtle(*c.turtle);
                else
                    plugin->restore(c.properties);

                int code = 0;
                if (const auto problem = plugin->runBlock(blockSize); !problem.empty())
                    channel.send(problem), code = 1;

                std::string gain, text;
                if (const auto problem = savedGain(*plugin, gain, text); !problem.empty())
                    channel.send(problem), code = 1;
                else if (c.gain && std::abs(std::stod(gain) - *c.gain) > 1e-6)
                    channel.send("the gain is " + gain + " afterwards, expected " + std::to_string(*c.gain)),
                        code = 1;
                else if (c.savedText && text != *c.savedText)
                    channel.send("saving gives " + text.substr(0, 80) + " instead of " +
                                 c.savedText->substr(0, 80)),
                        code = 1;

                // And restoring after audio has run, as a host loading a preset does.
                if (c.turtle)
                    plugin->restoreTurtle(*c.turtle);
                else
                    plugin->restore(c.properties);
                if (const auto problem = plugin->runBlock(blockSize); !problem.empty())
                    channel.send("after restoring while running: " + problem), code = 1;

                return code;
            });

        if (!child.succeeded())
        {
            std::string said;
            for (const auto& line : child.lines)
                said += "\n    " + line;
            failures.push_back("[" + c.name + "] the child " + child.describe() + said);
        }
    }

    return failures;
}

void expectAllPass(const std::vector<Lv2Case>& cases)
{
    for (const auto& failure : runLv2Cases(cases))
        ADD_FAILURE() << failure;
    std::cout << "[   INFO   ] " << cases.size() << " cases" << std::endl;
}

// The plug-in's own saved state at the default gain, and the one it saves after restoring the same
// state with the gain changed to 0.37.
struct ReferenceTexts
{
    std::string defaultState;
    std::string gainAt037;
};

const ReferenceTexts& referenceTexts()
{
    static const ReferenceTexts texts = []
    {
        ReferenceTexts result;
        const auto child = runInChild(
            [](ChildChannel& channel)
            {
                auto plugin = loadPlugin(channel);
                if (plugin == nullptr)
                    return 2;

                std::string gain, text;
                if (const auto problem = savedGain(*plugin, gain, text); !problem.empty())
                {
                    channel.send("error " + problem);
                    return 1;
                }
                channel.send("default " + text);

                const auto bytes = decodeState(text);
                std::string problem;
                auto xml = bytes ? xmlInEnvelope(*bytes, problem) : std::nullopt;
                const auto at = xml ? xml->find("value=\"0.5\"") : std::string::npos;
                if (at == std::string::npos)
                {
                    channel.send("error the default state holds no gain of 0.5: " + text);
                    return 1;
                }

                plugin->restore(
                    {stateString(encodeState(binaryXmlEnvelope(xml->replace(at, 11, "value=\"0.37\""))))});
                if (const auto failure = savedGain(*plugin, gain, text); !failure.empty())
                {
                    channel.send("error " + failure);
                    return 1;
                }
                channel.send("changed " + text);
                return 0;
            });

        for (const auto& line : child.lines)
        {
            if (line.rfind("default ", 0) == 0)
                result.defaultState = line.substr(8);
            else if (line.rfind("changed ", 0) == 0)
                result.gainAt037 = line.substr(8);
        }
        return result;
    }();
    return texts;
}

class Lv2State : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(referenceTexts().defaultState.empty()) << "the plug-in's own state could not be saved";
        ASSERT_FALSE(referenceTexts().gainAt037.empty())
            << "the plug-in did not save a state after taking one with the gain at 0.37";
    }
};

TEST_F(Lv2State, TheEncodingHereMatchesThePlugInsOwn)
{
    const auto bytes = decodeState(referenceTexts().defaultState);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(encodeState(*bytes), referenceTexts().defaultState);
}

TEST_F(Lv2State, ValidStatesRestoreExactly)
{
    const auto& texts = referenceTexts();
    const auto unterminated = [](const std::string& text) { return Bytes(text.begin(), text.end()); };

    expectAllPass({
        {"the plug-in's own state", {stateString(texts.defaultState)}, {}, 0.5, texts.defaultState},
        {"a state with gain 0.37", {stateString(texts.gainAt037)}, {}, 0.37, texts.gainAt037},
        {"a state with gain 0.37, without a terminating zero",
         {{stateKey, unterminated(texts.gainAt037), LV2_ATOM__String}},
         {},
         0.37,
         texts.gainAt037},
        {"a state with gain 0.37 and unrelated properties",
         {{pluginUri + ":Other", {1, 2, 3}, LV2_ATOM__Chunk}, stateString(texts.gainAt037)},
         {},
         0.37,
         texts.gainAt037},
    });
}

TEST_F(Lv2State, HostileStateStringsAreRefused)
{
    // None of these is a state of the plug-in's: each leaves the default gain.
    const auto& valid = referenceTexts().gainAt037;
    const auto digits = valid.substr(valid.find('.') + 1);

    struct Case
    {
        const char* what;
        std::string text;
    };

    const Case cases[] = {
        {"an empty string", ""},
        {"a dot alone", "."},
        {"digits without a size", "." + digits},
        {"a size without digits", "12."},
        {"a size without a dot", "12"},
        {"digits without a dot", digits},
        {"a size of 0", "0." + digits},
        {"a size of -1", "-1." + digits},
        {"a size of -2147483648", "-2147483648." + digits},
        {"a size of 2147483647", "2147483647." + digits},
        {"a size of 2147483648", "2147483648." + digits},
        {"a size of 4294967295", "4294967295." + digits},
        {"a size of 4294967296", "4294967296." + digits},
        {"a size of 9999999999", "9999999999." + digits},
        {"a size of twenty nines", std::string(20, '9') + "." + digits},
        {"a size of 1000 for eight digits", "1000.AAAAAAAA"},
        {"a size one byte more than the digits can hold", "8.AAAAAAAA"},
        {"a size with a plus sign", "+12." + digits},
        {"a size with a space before it", " 12." + digits},
        {"a size in hexadecimal", "0x10." + digits},
        {"a size in exponent form", "1e3." + digits},
        {"a size with a letter in it", "1a." + digits},
        {"a size with a zero byte in it", std::string("1\0"
                                                      "2.",
                                                      4) +
                                              digits},
        {"a valid size with digits outside the alphabet", std::to_string(valid.size()) + ".!!!!~~~~\x7f\x7f"},
        {"the valid digits with a zero byte among them",
         valid.substr(0, valid.size() / 2) + std::string(1, '\0') + valid.substr(valid.size() / 2)},
        {"the valid digits cut in half", valid.substr(0, valid.size() / 2)},
    };

    std::vector<Lv2Case> lv2Cases;
    for (const auto& c : cases)
        lv2Cases.push_back({c.what, {stateString(c.text)}, {}, 0.5, {}});

    // The property itself, damaged.
    lv2Cases.push_back(
        {"a state string of no bytes at all", {{stateKey, {}, LV2_ATOM__String}}, {}, 0.5, {}});
    lv2Cases.push_back({"no state string", {}, {}, 0.5, {}});
    // Characters outside the alphabet are skipped: what remains is a valid state, taken or not.
    lv2Cases.push_back({"valid digits after bytes that are not UTF-8",
                        {stateString(std::to_string(digits.size() * 6 / 8) + "." +
                                     std::string("\xff\xfe\xc0\x80\xed\xa0\x80") + digits)},
                        {},
                        {},
                        {}});
    for (const auto* type :
         {LV2_ATOM__Int, LV2_ATOM__Chunk, LV2_ATOM__Path, LV2_ATOM__Literal, LV2_ATOM__URID})
        lv2Cases.push_back({std::string("a valid state typed as ") + type,
                            {{stateKey, withTerminator(valid), type}},
                            {},
                            0.5,
                            {}});

    expectAllPass(lv2Cases);
}

TEST_F(Lv2State, HostileProcessorStatesInAValidString)
{
    // The string is well formed; what it carries goes to the processor as it is.
    const auto trailer = withTrailer({}, privateRecordWithBypass(true));
    std::mt19937_64 random(11);
    Bytes junk(1 << 20);
    for (auto& byte : junk)
        byte = static_cast<std::uint8_t>(random());

    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";

    std::string disguised = "<PARAMETERS>";
    for (int i = 0; i < 100000; ++i)
        disguised += "<a>/>";
    for (int i = 0; i < 100000; ++i)
        disguised += "</a>";
    disguised += "</PARAMETERS>";

    const auto stored = [](const Bytes& bytes)
    { return std::vector<StateProperty>{stateString(encodeState(bytes))}; };

    expectAllPass({
        // A VST3 state is not an LV2 state: the processor takes only its own envelope filling the block.
        {"the processor's state before a VST3 trailer",
         stored(binaryXmlEnvelope(parametersXml("0.37")) + trailer),
         {},
         0.5,
         {}},
        {"a gain of nan", stored(binaryXmlEnvelope(parametersXml("nan"))), {}, 0.5, {}},
        {"a gain of 1e309", stored(binaryXmlEnvelope(parametersXml("1e309"))), {}, 0.5, {}},
        {"foreign XML",
         stored(binaryXmlEnvelope("<preset><PARAM id=\"Gain\" value=\"0.9\"/></preset>")),
         {},
         0.5,
         {}},
        {"100000 levels of nested XML", stored(binaryXmlEnvelope(deep)), {}, 0.5, {}},
        {"100000 levels of nested XML with \"/>\" as text in each",
         stored(binaryXmlEnvelope(disguised)),
         {},
         {},
         {}},
        {"a megabyte of random bytes", stored(junk), {}, 0.5, {}},
        {"a single byte", stored({0x56}), {}, 0.5, {}},
    });
}

TEST_F(Lv2State, HostileProgramNumbers)
{
    // A preset may name a program instead of carrying a state; the plug-in has one program.
    const auto program = [](std::int64_t number, std::size_t size, const char* type)
    {
        Bytes bytes;
        appendLittleEndian(bytes, static_cast<std::uint64_t>(number), size);
        return std::vector<StateProperty>{{programKey, bytes, type}};
    };

    expectAllPass({
        {"program 0", program(0, 4, LV2_ATOM__Int), {}, 0.5, {}},
        {"program 1", program(1, 4, LV2_ATOM__Int), {}, 0.5, {}},
        {"program -1", program(-1, 4, LV2_ATOM__Int), {}, 0.5, {}},
        {"program INT_MIN", program(INT_MIN, 4, LV2_ATOM__Int), {}, 0.5, {}},
        {"program INT_MAX", program(INT_MAX, 4, LV2_ATOM__Int), {}, 0.5, {}},
        {"a program number of eight bytes", program(-1, 8, LV2_ATOM__Long), {}, 0.5, {}},
        {"a program number of two bytes typed as an int", program(-1, 2, LV2_ATOM__Int), {}, 0.5, {}},
        {"a program number and a state",
         [&]
         {
             auto properties = program(7, 4, LV2_ATOM__Int);
             properties.push_back(stateString(referenceTexts().gainAt037));
             return properties;
         }(),
         {},
         {},
         {}},
    });
}

// A Turtle state as lilv writes one and the framework's LV2 hosting hands to lilv to restore.
std::string turtleState(const std::string& literal)
{
    return "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "<urn:ombrel:saved>\n"
           "\ta pset:Preset ;\n"
           "\tlv2:appliesTo <" +
           pluginUri + "> ;\n\tstate:state [\n\t\t<" + stateKey + "> " + literal + "\n\t] .\n";
}

TEST_F(Lv2State, TurtleStates)
{
    const auto& texts = referenceTexts();

    expectAllPass({
        {"a valid state", {}, turtleState("\"" + texts.gainAt037 + "\""), 0.37, texts.gainAt037},
        // lilv hands a literal with a datatype over as an atom:Literal, which the plug-in refuses.
        {"a valid state typed atom:String explicitly",
         {},
         turtleState("\"" + texts.gainAt037 + "\"^^atom:String"),
         0.5,
         {}},
        {"a negative size", {}, turtleState("\"-5.AAAA\""), 0.5, {}},
        {"a huge size", {}, turtleState("\"2147483647.AAAA\""), 0.5, {}},
        {"an integer instead of the string",
         {},
         turtleState("\"42\"^^<http://www.w3.org/2001/XMLSchema#int>"),
         0.5,
         {}},
        {"a number instead of the string", {}, turtleState("3.5"), 0.5, {}},
        {"a resource instead of the string", {}, turtleState("<urn:nothing>"), 0.5, {}},
        {"a blank node instead of the string", {}, turtleState("[ a atom:String ]"), 0.5, {}},
        {"escaped control characters", {}, turtleState("\"12.\\u0000\\u0001\\t\\n\""), 0.5, {}},
        {"a megabyte-long string", {}, turtleState("\"" + std::string(1 << 20, 'A') + "\""), 0.5, {}},
        {"Turtle cut short", {}, turtleState("\"" + texts.gainAt037 + "\"").substr(0, 200), 0.5, {}},
        {"not Turtle at all", {}, std::string("\x01\x02\xff{\"state\": 1}"), 0.5, {}},
        {"an empty document", {}, std::string(), 0.5, {}},
    });
}

TEST_F(Lv2State, RandomStateStrings)
{
    // Sizes around what the digits can hold, digits from the alphabet and from anywhere.
    std::mt19937_64 random(0x1ff2);
    std::vector<Lv2Case> cases;

    for (int i = 0; i < 40; ++i)
    {
        const auto numDigits = static_cast<std::size_t>(random() % 200);
        std::string digits;
        for (std::size_t d = 0; d < numDigits; ++d)
            digits += (i % 4 == 3) ? static_cast<char>(1 + random() % 255) : digitAlphabet[random() % 64];

        const auto room = numDigits * 6 / 8;
        const auto size = static_cast<std::int64_t>(room) + static_cast<std::int64_t>(random() % 5) - 2;
        const auto text = std::to_string(size) + "." + digits;
        cases.push_back({"random #" + std::to_string(i) + ": size " + std::to_string(size) + ", " +
                             std::to_string(numDigits) + " digits",
                         {stateString(text)},
                         {},
                         {},
                         {}});
    }

    expectAllPass(cases);
}

} // namespace
