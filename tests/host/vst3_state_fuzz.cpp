// Stored states against the built VST3 bundle: whatever bytes a host hands to IComponent::setState,
// the plug-in must not crash or hang, and afterwards it must still save a well-formed state and
// turn a block of audio into finite samples.
//
// Every case runs in a child process, so a crash is counted against its case instead of ending the
// run. A child runs a batch of cases and reports each one; when a child dies, the case it was on is
// run again alone to tell a case that crashes by itself from one that only fails after others.
//
// OMBREL_FUZZ_ITERATIONS (default 8) sets how many rounds of random blocks run; OMBREL_FUZZ_SEED
// changes the random blocks. Failures name the case, the seed and the first bytes of the block.

#include "ChildProcess.h"
#include "tests/support/FuzzSettings.h"
#include "tests/support/Signals.h"
#include "tests/support/StoredStateLayout.h"
#include "tests/support/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace
{
namespace sb = Steinberg;
namespace vst = Steinberg::Vst;
using namespace ombrel::vst3host;
using namespace ombrel::test::layout;
using ombrel::hosttest::ChildChannel;
using ombrel::hosttest::ChildResult;
using ombrel::hosttest::runInChild;

constexpr vst::ParamID gainId = 2211743;      // 31-hash of "Gain"
constexpr vst::ParamID bypassId = 0x62797073; // 'byps'
constexpr double defaultGain = 0.5;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::uint64_t fuzzSeed()
{
    return ombrel::test::fuzzSeed(0x0b5e55edULL);
}

using ombrel::test::fuzzRounds;

std::string describeBytes(const Bytes& bytes)
{
    return std::to_string(bytes.size()) + " bytes: " + hexPreview(bytes);
}

//==================================================================================================
// One case: the block handed to setState, the state loaded before it (none: a fresh instance),
// and what the parameters must read afterwards where that is known.
struct StateCase
{
    std::string name;
    Bytes state;
    Bytes before;
    std::vector<double> gains; // any one of these; empty: any value in [0, 1]
    std::optional<bool> bypassed;
};

std::string formatValue(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::vector<std::vector<float>> sine(int numChannels, int numSamples)
{
    return std::vector<std::vector<float>>(
        static_cast<std::size_t>(numChannels),
        ombrel::test::sine(1000.0, sampleRate, 0.5, static_cast<std::size_t>(numSamples)));
}

// Runs one block; empty when it gave finite audio, otherwise what went wrong.
std::string processOneBlock(PluginInstance& plugin)
{
    if (!plugin.startProcessing(sampleRate, blockSize))
        return "the instance could not be set up for processing at 48000 Hz, 512 samples";

    Block block{sine(2, blockSize),
                std::vector<std::vector<float>>(2, std::vector<float>(blockSize, std::nanf("")))};
    const auto result = processBlock(*plugin.processor, block);
    if (result != sb::kResultOk)
        return "process() answered " + std::to_string(result);

    for (std::size_t c = 0; c < block.outputs.size(); ++c)
        for (std::size_t i = 0; i < block.outputs[c].size(); ++i)
            if (!std::isfinite(block.outputs[c][i]))
                return "output channel " + std::to_string(c) + " sample " + std::to_string(i) + " is " +
                       formatValue(block.outputs[c][i]);
    return {};
}

// Checks a state the instance saved: the layout holds and the gain is stored as a number.
std::string checkSavedState(PluginInstance& plugin)
{
    auto stream = sb::owned(new MemoryStream());
    const auto result = plugin.component->getState(stream);
    if (result != sb::kResultOk)
        return "getState answered " + std::to_string(result);

    std::string problem;
    const auto parts = splitState(stream->bytes(), problem);
    if (!parts)
        return "the saved state is malformed: " + problem;

    const auto xml = xmlInEnvelope(parts->processorPart, problem);
    if (!xml)
        return "the saved state's processor part is malformed: " + problem;
    if (!gainTextInXml(*xml))
        return "the saved state stores no gain: " + *xml;
    return {};
}

// The whole check for one case, run inside a child. Empty when the case passed.
std::string restoreAndCheck(sb::IPluginFactory& factory, const StateCase& c, MemoryStream::Size size)
{
    PluginInstance plugin(factory);
    if (!plugin.error().empty())
        return "setting up a fresh instance failed: " + plugin.error();

    if (!c.before.empty() && !plugin.loadState(c.before))
        return "loading the state meant to precede the case failed";

    // The host's sequence: the component reads the block, then the controller is handed the same
    // bytes. Whether setState reports the block as refused is the plug-in's business.
    auto stream = sb::owned(new MemoryStream(size, c.state));
    plugin.component->setState(stream);
    stream->seek(0, sb::IBStream::kIBSeekSet, nullptr);
    const auto controllerResult = plugin.controller->setComponentState(stream);
    if (controllerResult != sb::kResultOk && controllerResult != sb::kNotImplemented)
        return "setComponentState answered " + std::to_string(controllerResult);

    const auto gain = plugin.controller->getParamNormalized(gainId);
    const auto bypass = plugin.controller->getParamNormalized(bypassId);

    if (!std::isfinite(gain) || gain < 0.0 || gain > 1.0)
        return "the gain reads " + formatValue(gain);
    if (bypass != 0.0 && bypass != 1.0)
        return "the bypass reads " + formatValue(bypass);

    if (!c.gains.empty() &&
        std::none_of(c.gains.begin(), c.gains.end(),
                     [gain](double expected) { return std::abs(gain - expected) < 1e-6; }))
    {
        std::string expected;
        for (const auto value : c.gains)
            expected += (expected.empty() ? "" : " or ") + formatValue(value);
        return "the gain reads " + formatValue(gain) + ", expected " + expected;
    }

    if (c.bypassed && (bypass == 1.0) != *c.bypassed)
        return std::string("bypass is ") + (bypass == 1.0 ? "on" : "off") + ", expected " +
               (*c.bypassed ? "on" : "off");

    if (auto problem = checkSavedState(plugin); !problem.empty())
        return problem;

    return processOneBlock(plugin);
}

//==================================================================================================
// Running cases in children.

std::unique_ptr<Module> openBundle(ChildChannel& channel)
{
    std::string error;
    auto module = Module::open(OMBREL_VST3_BINARY, error);
    if (module == nullptr)
        channel.send("error opening the bundle: " + error);
    return module;
}

// Runs all cases, `batchSize` to a child, and gives one message for each case that failed.
std::vector<std::string> runCases(const std::vector<StateCase>& cases, std::size_t batchSize = 50,
                                  MemoryStream::Size size = MemoryStream::Size::known)
{
    const auto failed = ombrel::hosttest::runCasesInChildren(
        cases.size(),
        [&](ChildChannel& channel) -> ombrel::hosttest::CaseRunner
        {
            std::shared_ptr<Module> module = openBundle(channel);
            if (module == nullptr)
                return {};
            return [module, &cases, size](std::size_t i)
            { return restoreAndCheck(module->factory(), cases[i], size); };
        },
        batchSize);

    std::vector<std::string> failures;
    for (const auto& [index, problem] : failed)
        failures.push_back(index == ombrel::hosttest::outsideAnyCase
                               ? problem
                               : "[" + cases[index].name + "] " + problem +
                                     "\n    block: " + describeBytes(cases[index].state));
    return failures;
}

void reportFailures(const std::vector<StateCase>& cases, const std::vector<std::string>& failures)
{
    constexpr std::size_t shown = 25;

    for (std::size_t i = 0; i < failures.size() && i < shown; ++i)
        ADD_FAILURE() << failures[i];

    if (failures.size() > shown)
        ADD_FAILURE() << (failures.size() - shown) << " more cases failed";

    ::testing::Test::RecordProperty("cases", static_cast<int>(cases.size()));
    std::cout << "[   INFO   ] " << cases.size() << " cases, " << failures.size() << " failed" << std::endl;
}

// A state the plug-in itself saved after the given values reached it as automation does.
Bytes stateSavedByPlugin(double gain, bool bypassed)
{
    Bytes saved;
    const auto child = runInChild(
        [&](ChildChannel& channel)
        {
            auto module = openBundle(channel);
            if (module == nullptr)
                return 2;

            PluginInstance plugin(module->factory());
            if (!plugin.error().empty() || !plugin.startProcessing(sampleRate, blockSize))
            {
                channel.send("error setting up the instance: " + plugin.error());
                return 2;
            }

            auto changes = sb::owned(new ParameterChanges());
            changes->set(gainId, gain);
            changes->set(bypassId, bypassed ? 1.0 : 0.0);
            Block block{sine(2, blockSize), sine(2, blockSize), changes};
            if (processBlock(*plugin.processor, block) != sb::kResultOk)
            {
                channel.send("error processing the block that carries the values");
                return 2;
            }
            plugin.stopProcessing();

            std::string hex;
            for (const auto byte : plugin.saveState())
            {
                static const char digits[] = "0123456789abcdef";
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            channel.send("state " + hex);
            return 0;
        });

    for (const auto& line : child.lines)
        if (line.rfind("state ", 0) == 0)
            for (std::size_t i = 6; i + 1 < line.size(); i += 2)
                saved.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));

    EXPECT_TRUE(child.succeeded() && !saved.empty())
        << "saving a state with gain " << gain << (bypassed ? ", bypassed" : "") << ": the child "
        << child.describe() << ombrel::hosttest::indentedLines(child.lines);
    return saved;
}

// The state most cases start from: gain 0.37 and bypass on, as the plug-in saves it, and the
// different state the instance holds before some cases.
struct ReferenceStates
{
    Bytes valid = stateSavedByPlugin(0.37, true);
    Bytes validNotBypassed = stateSavedByPlugin(0.37, false);
    Bytes earlierBypassed = stateSavedByPlugin(0.73, true);
    Bytes earlierNotBypassed = stateSavedByPlugin(0.73, false);
};

const ReferenceStates& referenceStates()
{
    static const ReferenceStates states;
    return states;
}

// Where the parts of a valid state lie.
struct Layout
{
    std::size_t processorPart, record;
    std::size_t placeholderAt() const { return processorPart; }
    std::size_t recordAt() const { return processorPart + 8; }
    std::size_t lengthAt() const { return recordAt() + record; }
    std::size_t magicAt() const { return lengthAt() + 8; }
};

Layout layoutOf(const Bytes& state)
{
    std::string problem;
    const auto parts = splitState(state, problem);
    EXPECT_TRUE(parts) << problem;
    return parts ? Layout{parts->processorPart.size(), parts->privateRecord.size()} : Layout{0, 0};
}

class Vst3StateFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto& states = referenceStates();
        for (const auto* state :
             {&states.valid, &states.validNotBypassed, &states.earlierBypassed, &states.earlierNotBypassed})
            ASSERT_FALSE(state->empty()) << "the reference states could not be made";
    }

    const Bytes& valid() const { return referenceStates().valid; }
};

//==================================================================================================
// Random blocks.

Bytes randomBytes(std::mt19937_64& random, std::size_t size)
{
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes identifierBytes()
{
    return Bytes(privateDataMagic, privateDataMagic + magicLength);
}

// A record length for a block of `size` bytes: inside it, at the edge of fitting, or absurd.
std::uint64_t randomRecordLength(std::mt19937_64& random, std::size_t size)
{
    const auto room = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(trailerFraming);
    switch (random() % 4)
    {
        case 0:
            return room > 0 ? random() % static_cast<std::uint64_t>(room + 1) : 0;
        case 1:
            return static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, room + static_cast<int>(random() % 5) - 2));
        case 2:
            return random() & 0xffffffffULL;
        default:
            return random();
    }
}

std::vector<StateCase> randomCases(std::uint64_t seed, int rounds, const Bytes& validState)
{
    std::mt19937_64 random(seed);
    std::vector<StateCase> cases;
    const auto trailer =
        Bytes(validState.end() - static_cast<std::ptrdiff_t>(trailerFraming + layoutOf(validState).record),
              validState.end());

    const auto add = [&](const std::string& what, Bytes bytes) {
        cases.push_back(
            {"random #" + std::to_string(cases.size()) + ", " + what, std::move(bytes), {}, {}, {}});
    };

    for (int round = 0; round < rounds; ++round)
    {
        // Every short length: most of the parsing decisions happen in the first few dozen bytes.
        for (std::size_t size = 0; size <= 64; ++size)
        {
            add(std::to_string(size) + " random bytes", randomBytes(random, size));

            if (size >= magicLength + 8)
            {
                auto bytes = randomBytes(random, size - magicLength) + identifierBytes();
                const auto length = randomRecordLength(random, size);
                add(std::to_string(size) + " random bytes ending in the identifier, record length " +
                        std::to_string(length),
                    withRecordLength(std::move(bytes), length));
            }
        }

        // Longer blocks, spread evenly over the orders of magnitude up to a megabyte.
        for (int i = 0; i < 8; ++i)
        {
            const auto size = static_cast<std::size_t>(std::exp(
                std::uniform_real_distribution<double>(std::log(65.0), std::log(1048576.0))(random)));

            add(std::to_string(size) + " random bytes", randomBytes(random, size));
            add(std::to_string(size) + " random bytes before a valid trailer",
                randomBytes(random, size) + trailer);

            auto bytes = randomBytes(random, size - magicLength) + identifierBytes();
            const auto length = randomRecordLength(random, size);
            add(std::to_string(size) + " random bytes ending in the identifier, record length " +
                    std::to_string(length),
                withRecordLength(std::move(bytes), length));
        }
    }

    return cases;
}

TEST_F(Vst3StateFuzz, RandomBlocks)
{
    const auto seed = fuzzSeed();
    const auto cases = randomCases(seed, fuzzRounds(), valid());
    std::cout << "[   INFO   ] seed " << seed << " (OMBREL_FUZZ_SEED), " << fuzzRounds()
              << " rounds (OMBREL_FUZZ_ITERATIONS)" << std::endl;
    reportFailures(cases, runCases(cases));
}

//==================================================================================================
// The valid state, damaged.

TEST_F(Vst3StateFuzz, ValidStateCutShort)
{
    // A block cut short at the end loses the trailer: the private record is never read, and the
    // processor refuses the block, which is no longer a state of its own. A block that lost its start keeps
    // the trailer: its record is read while the record and the placeholder before it are whole.
    const auto& state = valid();
    const auto layout = layoutOf(state);
    std::vector<StateCase> cases;

    for (std::size_t size = 0; size < state.size(); ++size)
        cases.push_back(
            {"the first " + std::to_string(size) + " of " + std::to_string(state.size()) + " bytes",
             Bytes(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(size)),
             {},
             // Cut right after the processor part, the block is exactly a state of the processor's own.
             size == layout.placeholderAt() ? std::vector<double>{0.37} : std::vector<double>{defaultGain},
             false});

    for (std::size_t size = 0; size < state.size(); ++size)
        cases.push_back(
            {"the last " + std::to_string(size) + " of " + std::to_string(state.size()) + " bytes",
             Bytes(state.end() - static_cast<std::ptrdiff_t>(size), state.end()),
             {},
             {defaultGain},
             size >= layout.record + trailerFraming});

    cases.push_back({"all " + std::to_string(state.size()) + " bytes", state, {}, {0.37}, true});

    reportFailures(cases, runCases(cases));
}

TEST_F(Vst3StateFuzz, ValidStateWithOneByteChanged)
{
    // Damage stays inside the part it hits: a changed byte in the processor's text cannot touch
    // the bypass, and one in the placeholder or the record cannot touch the gain. A changed
    // identifier means there is no private record: the whole block goes to the processor, which
    // refuses it, so gain and bypass keep the fresh instance's values. The record length decides
    // where the parts lie, so a change there may move anything.
    const auto& state = valid();
    const auto layout = layoutOf(state);
    std::vector<StateCase> cases;

    for (std::size_t at = 0; at < state.size(); ++at)
    {
        std::vector<double> gains;
        std::optional<bool> bypassed;
        std::string part;

        if (at < layout.placeholderAt())
            part = "processor part", bypassed = true;
        else if (at < layout.recordAt())
            part = "placeholder", gains = {0.37}, bypassed = true;
        else if (at < layout.lengthAt())
            part = "private record", gains = {0.37};
        else if (at < layout.magicAt())
            part = "record length";
        else
            part = "identifier", gains = {defaultGain}, bypassed = false;

        const auto original = state[at];
        // 00, ff, every single bit flipped and all bits flipped.
        std::vector<std::uint8_t> values{0x00, 0xff, static_cast<std::uint8_t>(original ^ 0xff)};
        for (int bit = 0; bit < 8; ++bit)
            values.push_back(static_cast<std::uint8_t>(original ^ (1u << bit)));
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());

        for (const auto value : values)
        {
            if (value == original)
                continue;

            auto changed = state;
            changed[at] = value;
            char what[96];
            std::snprintf(what, sizeof(what), "byte %zu (%s) changed from %02x to %02x", at, part.c_str(),
                          original, value);
            cases.push_back({what, std::move(changed), {}, gains, bypassed});
        }
    }

    reportFailures(cases, runCases(cases));
}

//==================================================================================================
// Record lengths at and past every edge, with the identifier intact.

struct LengthCase
{
    const char* what;
    std::uint64_t length;
};

std::vector<LengthCase> extremeLengths(std::uint64_t size)
{
    return {{"0", 0},
            {"1", 1},
            {"s - 32", size - 32},
            {"s - 31", size - 31},
            {"s - 30", size - 30},
            {"s - 23", size - 23},
            {"s - 8", size - 8},
            {"s - 1", size - 1},
            {"s", size},
            {"s + 1", size + 1},
            {"2^31 - 1", 0x7fffffffULL},
            {"2^31", 0x80000000ULL},
            {"2^32 - 1", 0xffffffffULL},
            {"2^32", 0x100000000ULL},
            {"2^32 + 1", 0x100000001ULL},
            {"2^63 - 1", 0x7fffffffffffffffULL},
            {"2^63", 0x8000000000000000ULL},
            {"2^64 - 1", ~0ULL}};
}

TEST_F(Vst3StateFuzz, ExtremeRecordLengths)
{
    // The instance holds gain 0.73 and the opposite bypass before each case. A record length that
    // does not fit (more than s - 31) means there is no private record: the bypass stays, and the
    // whole block goes to the processor, which refuses it as not a state of its own. A length that
    // fits but frames something else than the record leaves a processor part cut short or followed
    // by stray bytes, which the processor refuses as well, and leaves the bypass as it was.
    const auto& states = referenceStates();
    std::vector<StateCase> cases;

    struct Base
    {
        const char* what;
        const Bytes& state;
        const Bytes& before;
    };

    for (const auto& base : {Base{"bypassed", states.valid, states.earlierNotBypassed},
                             Base{"not bypassed", states.validNotBypassed, states.earlierBypassed}})
    {
        const auto size = static_cast<std::uint64_t>(base.state.size());
        const auto layout = layoutOf(base.state);
        const bool earlierBypass = &base.before == &states.earlierBypassed;

        for (const auto& length : extremeLengths(size))
        {
            const std::vector<double> gains{0.73};

            cases.push_back({std::string("valid state, ") + base.what + ", record length " + length.what +
                                 " = " + std::to_string(length.length),
                             withRecordLength(base.state, length.length), base.before, gains, earlierBypass});
        }

        cases.push_back({std::string("valid state, ") + base.what + ", its own record length",
                         withRecordLength(base.state, layout.record),
                         base.before,
                         {0.37},
                         !earlierBypass});
    }

    // Blocks that are nothing but a trailer, or a trailer after a little junk.
    const auto bareTrailer = [](std::size_t junk)
    {
        Bytes bytes;
        for (std::size_t i = 0; i < junk; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        appendLittleEndian(bytes, 0, 8);
        return bytes + identifierBytes();
    };

    for (const auto junk : {std::size_t{0}, std::size_t{8}, std::size_t{41}})
    {
        const auto block = bareTrailer(junk);
        for (const auto& length : extremeLengths(block.size()))
            cases.push_back({std::to_string(block.size()) + "-byte block of a trailer after " +
                                 std::to_string(junk) + " junk bytes, record length " + length.what,
                             withRecordLength(block, length.length),
                             states.earlierNotBypassed,
                             {0.73},
                             false});
    }

    reportFailures(cases, runCases(cases));
}

//==================================================================================================
// Something else where the processor's state belongs, before a valid trailer.

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST_F(Vst3StateFuzz, ForeignDataBeforeAValidTrailer)
{
    // The trailer is whole, so its bypass (on) is taken. What stands in front of it is refused
    // unless it is a parameter tree of the processor's; the instance held a gain of 0.73 before.
    const auto& states = referenceStates();
    const auto trailer = withTrailer({}, privateRecordWithBypass(true));

    Bytes junk;
    std::mt19937_64 random(7);
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<std::uint8_t>(random()));

    const auto deepXml = nested("<a>", "</a>", 100000);
    const auto envelope = binaryXmlEnvelope(parametersXml("0.9"));
    const auto withNul =
        std::string("<PARAMETERS>") + std::string(1, '\0') + R"(<PARAM id="Gain" value="0.9"/></PARAMETERS>)";

    std::string manyAttributes = "<PARAMETERS ";
    for (int i = 0; i < 100000; ++i)
        manyAttributes += "a" + std::to_string(i) + "=\"1\" ";
    manyAttributes += "/>";

    const std::vector<double> refused{0.73};
    // The text is whole even though something around it is off: taking it is as right as not.
    const std::vector<double> either{0.73, 0.9};

    struct Case
    {
        const char* what;
        Bytes front;
        std::vector<double> gains;
    };

    const Case fronts[] = {
        {"nothing", {}, refused},
        {"the processor's XML as plain text", textBytes(parametersXml("0.9")), refused},
        {"foreign XML", textBytes(R"(<?xml version="1.0"?><preset name="x"><gain>0.9</gain></preset>)"),
         refused},
        {"JSON", textBytes(R"({"PARAMETERS": {"Gain": 0.9}, "Bypass": false})"), refused},
        {"4096 bytes of binary junk", junk, refused},
        {"100000 levels of nested XML", textBytes(deepXml), refused},
        {"100000 levels of nested XML in the envelope", binaryXmlEnvelope(deepXml), refused},
        {"100000 levels of nested arrays in JSON", textBytes(nested("[", "]", 100000)), refused},
        {"foreign XML in the envelope",
         binaryXmlEnvelope(R"(<preset><PARAM id="Gain" value="0.9"/></preset>)"), refused},
        {"the envelope magic alone", Bytes(envelope.begin(), envelope.begin() + 4), refused},
        {"the envelope header alone", Bytes(envelope.begin(), envelope.begin() + 8), refused},
        {"the envelope with its text cut off", Bytes(envelope.begin(), envelope.begin() + 40), refused},
        {"the envelope claiming 2^31 - 1 bytes of text", binaryXmlEnvelope(parametersXml("0.9"), 0x7fffffff),
         either},
        {"the envelope claiming 2^32 - 1 bytes of text", binaryXmlEnvelope(parametersXml("0.9"), 0xffffffff),
         either},
        {"the envelope claiming no text", binaryXmlEnvelope(parametersXml("0.9"), 0), refused},
        {"a gain of nan", binaryXmlEnvelope(parametersXml("nan")), refused},
        {"a gain of inf", binaryXmlEnvelope(parametersXml("inf")), refused},
        {"a gain of -1e309", binaryXmlEnvelope(parametersXml("-1e309")), refused},
        {"a gain with trailing junk", binaryXmlEnvelope(parametersXml("0x1p-1074junk")), refused},
        {"a gain that is a word", binaryXmlEnvelope(parametersXml("loud")), refused},
        {"a gain that is empty", binaryXmlEnvelope(parametersXml("")), refused},
        {"a gain of 100000 digits and a letter",
         binaryXmlEnvelope(parametersXml("0." + std::string(100000, '9') + "x")), refused},
        {"an unclosed parameter tree", binaryXmlEnvelope(R"(<PARAMETERS><PARAM id="Gain")"), refused},
        {"invalid UTF-8 in the text", binaryXmlEnvelope("<PARAMETERS \xff\xfe\xc0\x80=\"\xed\xa0\x80\"/>"),
         refused},
        {"a zero byte inside the text", binaryXmlEnvelope(withNul), either},
        {"an entity defined by itself",
         binaryXmlEnvelope(R"(<!DOCTYPE p [<!ENTITY a "&a;&a;">]><PARAMETERS v="&a;"/>)"), refused},
        {"an entity doubling ten times",
         binaryXmlEnvelope(
             R"(<!DOCTYPE p [<!ENTITY a "xx"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
             R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">)"
             R"(<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]><PARAMETERS v="&e;&e;&e;&e;&e;"/>)"),
         refused},
        {"an element entity containing itself",
         binaryXmlEnvelope(R"(<!DOCTYPE p [<!ENTITY a "<x>&a;</x>">]><PARAMETERS>&a;</PARAMETERS>)"),
         refused},
        {"a text entity containing itself",
         binaryXmlEnvelope(R"(<!DOCTYPE p [<!ENTITY a "&a;">]><PARAMETERS>&a;</PARAMETERS>)"), refused},
        {"100000 attributes", binaryXmlEnvelope(manyAttributes), refused},
    };

    std::vector<StateCase> cases;
    for (const auto& c : fronts)
        cases.push_back({std::string(c.what) + " before a valid trailer", c.front + trailer,
                         states.earlierNotBypassed, c.gains, true});

    reportFailures(cases, runCases(cases, 10));
}

TEST_F(Vst3StateFuzz, XmlNestedDeeplyInDisguise)
{
    // The processor refuses states nested deeper than it ever writes before the framework's
    // recursive parser sees them. Markup that the parser treats as text, or as a value, must not
    // let deep nesting through: each level of the disguises below carries a closing-looking "/>"
    // or "</" that is not a closing tag.
    const auto& states = referenceStates();
    const auto trailer = withTrailer({}, privateRecordWithBypass(true));

    struct Case
    {
        const char* what;
        std::string open, close;
    };

    const Case disguises[] = {
        {"\"/>\" as text inside each element", "<a>/>", "</a>"},
        {"\"/>\" in an attribute of each element", "<a v=\"/>\">", "</a>"},
        {"\"</\" in an attribute of each element", "<a v=\"</\">", "</a>"},
        {"\"</x>\" in a comment inside each element", "<a><!-- </x> -->", "</a>"},
        {"\"</x>\" in a CDATA section inside each element", "<a><![CDATA[</x>]]>", "</a>"},
        {"a space after each '<'", "< a>", "</a>"},
    };

    // Markup the parser reads differently from how it looks: a reference that is not a character
    // makes it skip to the next ';' wherever that is, and after a comment it takes a CDATA section
    // for an element. The levels after each are plain.
    const auto deep = [](const std::string& before, const std::string& after)
    { return before + nested("<b>", "</b>", 100000) + after; };

    struct Misread
    {
        const char* what;
        std::string xml;
    };

    const Misread misreadings[] = {
        {"an unknown reference in text reaching into a value",
         deep(R"(<PARAMETERS><r>&<a v=";)", R"("/></r></PARAMETERS>)")},
        {"an unknown reference in a value reaching past its quote",
         deep(R"(<PARAMETERS><r v="&">;<a v=">)", R"("/></r></PARAMETERS>)")},
        {"a character number without its ';' swallowing a quote",
         deep(R"(<PARAMETERS><r v="&#1">)", R"(</r></PARAMETERS>)")},
        {"a CDATA section after a comment",
         deep(R"(<PARAMETERS><r><s><!-- c --><![CDATA[)", R"(]]></s></r></PARAMETERS>)")},
    };

    std::vector<StateCase> cases;
    for (const auto& c : misreadings)
        cases.push_back({c.what, binaryXmlEnvelope(c.xml) + trailer, states.earlierNotBypassed, {}, true});

    for (const auto& c : disguises)
        for (const int depth : {40, 100000})
            cases.push_back({std::to_string(depth) + " levels with " + c.what,
                             binaryXmlEnvelope("<PARAMETERS>" + nested(c.open, c.close, depth) +
                                               "<PARAM id=\"Gain\" value=\"0.9\"/></PARAMETERS>") +
                                 trailer,
                             states.earlierNotBypassed,
                             {},
                             true});

    reportFailures(cases, runCases(cases, 1));
}

//==================================================================================================
// A valid processor part and a whole trailer around a hostile private record.

TEST_F(Vst3StateFuzz, HostilePrivateRecord)
{
    // The processor's part is whole, so the gain always comes back as 0.37. The bypass is taken
    // only from a record that holds a readable "Bypass"; otherwise it stays off, as it was.
    const auto& states = referenceStates();
    const auto processorPart = [&]
    {
        std::string problem;
        return splitState(states.valid, problem)->processorPart;
    }();

    const auto bypassValue = [](std::initializer_list<std::uint8_t> value) { return Bytes(value); };
    const auto withBypass = [](Bytes value, std::int64_t numChildren = 0) {
        return valueTreeRecord(privateDataMagic, {{"Bypass", std::move(value)}}, numChildren);
    };

    // A record whose counts are written as given rather than counted.
    const auto raw = [](std::initializer_list<Bytes> pieces)
    {
        Bytes record;
        append(record, privateDataMagic, true);
        for (const auto& piece : pieces)
            record = record + piece;
        return record;
    };
    const auto name = [](const std::string& text)
    {
        Bytes bytes;
        append(bytes, text, true);
        return bytes;
    };

    Bytes nestedChildren = raw({compressedInt(0), compressedInt(1)});
    for (int level = 0; level < 100000; ++level)
        nestedChildren = nestedChildren + name("c") + compressedInt(0) + compressedInt(1);
    nestedChildren = nestedChildren + name("c") + compressedInt(0) + compressedInt(0);

    Bytes manyProperties = raw({compressedInt(64)});
    for (int i = 0; i < 64; ++i)
        manyProperties = manyProperties + name("p" + std::to_string(i)) + compressedInt(1) + Bytes{varTrue};
    manyProperties = manyProperties + compressedInt(0);

    Bytes bypassAfterMany = raw({compressedInt(65)});
    for (int i = 0; i < 64; ++i)
        bypassAfterMany =
            bypassAfterMany + name("p" + std::to_string(i)) + compressedInt(1) + Bytes{varFalse};
    bypassAfterMany = bypassAfterMany + name("Bypass") + compressedInt(1) + Bytes{varTrue} + compressedInt(0);

    Bytes doubleOn{varDouble};
    appendLittleEndian(doubleOn, 0x3ff0000000000000ULL, 8); // 1.0
    Bytes doubleNan{varDouble};
    appendLittleEndian(doubleNan, 0x7ff8000000000000ULL, 8);
    Bytes int64On{varInt64};
    appendLittleEndian(int64On, 1, 8);

    struct Case
    {
        const char* what;
        Bytes record;
        std::optional<bool> bypassed; // empty: either is acceptable
    };

    const Case cases[] = {
        {"a well-formed record, bypass on", privateRecordWithBypass(true), true},
        {"bypass as the int 1", withBypass(bypassValue({varInt, 1, 0, 0, 0})), true},
        {"bypass as the int 0", withBypass(bypassValue({varInt, 0, 0, 0, 0})), false},
        {"bypass as the double 1.0", withBypass(doubleOn), true},
        {"bypass as a NaN double", withBypass(doubleNan), std::nullopt},
        {"bypass as the int64 1", withBypass(int64On), true},
        {"bypass as an int of one byte", withBypass(bypassValue({varInt})), false},
        {"bypass as a double of three bytes", withBypass(bypassValue({varDouble, 0, 0})), false},
        {"bypass as a string", withBypass(bypassValue({varString, 'y', 'e', 's', 0})), false},
        {"bypass as an array claiming 2^31 - 1 elements",
         withBypass(bypassValue({varArray, 4, 0xff, 0xff, 0xff, 0x7f})), false},
        {"bypass as a binary block", withBypass(bypassValue({varBinary, 1, 2, 3})), false},
        {"bypass of an unknown kind", withBypass(bypassValue({0xee, 1})), false},
        {"2^31 - 1 properties", raw({compressedInt(0x7fffffff), name("Bypass"), compressedInt(1), {varTrue}}),
         false},
        {"-1 properties", raw({compressedInt(-1), name("Bypass"), compressedInt(1), {varTrue}}), false},
        {"a property count of 127 bytes",
         raw({{0x7f, 1, 1, 1, 1}, name("Bypass"), compressedInt(1), {varTrue}}), false},
        {"64 properties, none of them the bypass", manyProperties, false},
        {"the bypass after 64 other properties", bypassAfterMany, std::nullopt},
        {"2^31 - 1 children after the bypass", withBypass({varTrue}, 0x7fffffff), std::nullopt},
        {"-2^31 + 1 children after the bypass", withBypass({varTrue}, -0x7fffffff), std::nullopt},
        {"100000 levels of nested children", nestedChildren, false},
        {"a value claiming 2^31 - 1 bytes",
         raw({compressedInt(1), name("Bypass"), compressedInt(0x7fffffff), {varTrue}, compressedInt(0)}),
         false},
        {"a value claiming -1 bytes",
         raw({compressedInt(1), name("Bypass"), compressedInt(-1), {varTrue}, compressedInt(0)}), false},
        {"a value claiming no bytes",
         raw({compressedInt(1), name("Bypass"), compressedInt(0), compressedInt(0)}), false},
        {"a value claiming one byte more than there is",
         raw({compressedInt(1), name("Bypass"), compressedInt(3), {varTrue}, compressedInt(0)}), false},
        {"a property without a name", raw({compressedInt(1), name(""), compressedInt(1), {varTrue}}), false},
        {"a property name without its end", raw({compressedInt(1), textBytes("Bypass")}), false},
        {"the wrong type name", valueTreeRecord("JUCEPrivateDatb", {{"Bypass", {varTrue}}}), false},
        {"the type name without its end", textBytes("JUCEPrivateData"), false},
        {"a record of one zero byte", Bytes{0}, false},
    };

    std::vector<StateCase> stateCases;
    for (const auto& c : cases)
        stateCases.push_back(
            {c.what, withTrailer(processorPart, c.record), states.earlierNotBypassed, {0.37}, c.bypassed});

    reportFailures(stateCases, runCases(stateCases, 10));
}

//==================================================================================================
// Blocks whose lengths point outside themselves, each in its own child: the framework's unpatched restore
// path would read outside the block or allocate without limit on them.

class Vst3StateRegression : public Vst3StateFuzz
{
protected:
    // Runs the case through a stream that knows its size and through one that does not.
    static void expectSurvives(const StateCase& c)
    {
        for (const auto size : {MemoryStream::Size::known, MemoryStream::Size::unknown})
        {
            const auto failures = runCases({c}, 1, size);
            for (const auto& failure : failures)
                ADD_FAILURE() << (size == MemoryStream::Size::known ? "stream with a size: "
                                                                    : "stream without a size: ")
                              << failure;
        }
    }
};

TEST_F(Vst3StateRegression, TwentyThreeBytesClaimingATwoGigabyteRecord)
{
    // ff ff ff 7f 00 00 00 00 "JUCEPrivateData": a record of 2^31 - 1 bytes that would lie before
    // the start of the block.
    Bytes block{0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
    block = block + Bytes(privateDataMagic, privateDataMagic + magicLength);
    ASSERT_EQ(block.size(), 23u);

    expectSurvives({"23-byte block claiming a record of 2^31 - 1 bytes", block, {}, {defaultGain}, false});
}

TEST_F(Vst3StateRegression, RecordLengthsJustTooLong)
{
    // Lengths that frame a record starting inside the block but with its placeholder, or the
    // record itself, reaching before the start. The block then carries no private record and the
    // processor refuses it: gain and bypass stay.
    const auto& states = referenceStates();
    const auto size = static_cast<std::uint64_t>(states.valid.size());

    for (const auto& [what, length] :
         {std::pair{"s - 30", size - 30}, {"s - 23", size - 23}, {"s - 8", size - 8}})
    {
        SCOPED_TRACE(what);
        expectSurvives({std::string("valid state with record length ") + what,
                        withRecordLength(states.valid, length),
                        states.earlierNotBypassed,
                        {0.73},
                        false});
    }
}

} // namespace
