// What a host sends the built LV2 bundle, whatever it is: events on the atom input (patch messages, time
// positions, MIDI, damaged or hostile), control port values, block lengths, missing features, stored states
// and calls in any order. Whatever arrives, the plug-in must not crash or hang, must give finite audio,
// must write only whole events to its atom output, and must keep Gain a number from 0 to 1; where the
// outcome is known (the regression table), Gain must be exactly that.
//
// Every case runs in a child process with a time limit (tests/host/ChildProcess.h), many to a child; a
// crash or a hang is charged to its case. The atom ports' buffers end where an untouchable page begins,
// so a read past the input or a write past the output faults even without the sanitizers.
//
// The random families are seeded (OMBREL_FUZZ_SEED) and come in rounds (OMBREL_FUZZ_ITERATIONS, 8 by
// default); a failure names the case and its round, so it can be run again alone.

#include "ChildProcess.h"
#include "tests/support/FuzzSettings.h"
#include "plugin/Identity.h"
#include "tests/support/Lv2StoredState.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace
{
using namespace ombrel::lv2host;
using ombrel::hosttest::ChildChannel;
using ombrel::test::layout::Bytes;

const std::string pluginUri = ombrel::identity::lv2Uri;
const std::string gainUri = pluginUri + ":Gain";
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The Gain every case starts from, set by the host before the case's own steps.
constexpr float startingGain = 0.7f;
constexpr float tolerance = 1e-6f;

std::uint64_t fuzzSeed()
{
    return ombrel::test::fuzzSeed(0x1a2b3c4dULL);
}

using ombrel::test::fuzzRounds;

// The bundle built with this suite, or another one (an older build, to see what the fuzzer finds there)
// named by OMBREL_LV2_BUNDLE.
std::string bundleDirectory()
{
    if (const char* other = std::getenv("OMBREL_LV2_BUNDLE"); other != nullptr && *other != 0)
        return other;
    return bundleOf(OMBREL_LV2_BINARY);
}

//==================================================================================================
// Atoms written byte by byte, so that any size field can say anything.

void put32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put64(Bytes& bytes, std::uint64_t value)
{
    put32(bytes, static_cast<std::uint32_t>(value));
    put32(bytes, static_cast<std::uint32_t>(value >> 32));
}

void padTo8(Bytes& bytes)
{
    while (bytes.size() % 8 != 0)
        bytes.push_back(0);
}

template <typename Value> Bytes bytesOf(Value value)
{
    Bytes bytes(sizeof(Value));
    std::memcpy(bytes.data(), &value, sizeof(Value));
    return bytes;
}

// An atom: header (declared size, type) and body, padded to 8 bytes. The declared size is the body's
// own unless given.
Bytes atom(std::uint32_t type, const Bytes& body, std::optional<std::uint32_t> declaredSize = {})
{
    Bytes bytes;
    put32(bytes, declaredSize.value_or(static_cast<std::uint32_t>(body.size())));
    put32(bytes, type);
    bytes.insert(bytes.end(), body.begin(), body.end());
    padTo8(bytes);
    return bytes;
}

struct Property
{
    std::uint32_t key;
    Bytes value; // a whole atom
};

// An object atom's body: id, otype and the properties (key, context 0, value atom).
Bytes objectBody(std::uint32_t otype, const std::vector<Property>& properties)
{
    Bytes body;
    put32(body, 0);
    put32(body, otype);
    for (const auto& property : properties)
    {
        put32(body, property.key);
        put32(body, 0);
        body.insert(body.end(), property.value.begin(), property.value.end());
    }
    return body;
}

// A sequence whose declared size is exactly what follows its header: the host's buffer is honest about
// its own size; what lies inside it need not be.
class Sequence
{
public:
    Sequence()
    {
        put32(bytes, 0);
        put32(bytes, 0);
        put32(bytes, 0); // unit: frames
        put32(bytes, 0);
    }

    // An event: time, then an atom written as it stands (its declared size may lie).
    Sequence& event(const Bytes& atomBytes, std::int64_t frames = 0)
    {
        put64(bytes, static_cast<std::uint64_t>(frames));
        bytes.insert(bytes.end(), atomBytes.begin(), atomBytes.end());
        padTo8(bytes);
        return *this;
    }

    // Raw bytes after the events so far.
    Sequence& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }

    // The finished sequence for a map, cut to `keep` bytes of body when given (the declared size says so).
    Bytes finish(std::uint32_t sequenceType, std::optional<std::size_t> keep = {}) const
    {
        auto result = bytes;
        if (keep)
            result.resize(std::min(result.size(), 8 + *keep));
        const auto size = static_cast<std::uint32_t>(result.size() - 8);
        std::memcpy(result.data(), &size, 4);
        std::memcpy(result.data() + 4, &sequenceType, 4);
        return result;
    }

private:
    Bytes bytes;
};

//==================================================================================================
// One case: steps a host takes against a fresh instance, and what Gain must be afterwards when that is
// known. The instance starts with every feature (or none) and Gain at startingGain.

struct Urids
{
    explicit Urids(UridMap& map)
        : sequence(map.map(LV2_ATOM__Sequence)), object(map.map(LV2_ATOM__Object)),
          blank(map.map(LV2_ATOM__Blank)), urid(map.map(LV2_ATOM__URID)), floatType(map.map(LV2_ATOM__Float)),
          doubleType(map.map(LV2_ATOM__Double)), intType(map.map(LV2_ATOM__Int)),
          longType(map.map(LV2_ATOM__Long)), boolType(map.map(LV2_ATOM__Bool)),
          stringType(map.map(LV2_ATOM__String)), chunk(map.map(LV2_ATOM__Chunk)),
          midi(map.map(LV2_MIDI__MidiEvent)), patchSet(map.map(LV2_PATCH__Set)),
          patchGet(map.map(LV2_PATCH__Get)), subject(map.map(LV2_PATCH__subject)),
          property(map.map(LV2_PATCH__property)), value(map.map(LV2_PATCH__value)),
          position(map.map(LV2_TIME__Position)), frame(map.map(LV2_TIME__frame)),
          speed(map.map(LV2_TIME__speed)), bar(map.map(LV2_TIME__bar)), beat(map.map(LV2_TIME__beat)),
          beatUnit(map.map(LV2_TIME__beatUnit)), beatsPerBar(map.map(LV2_TIME__beatsPerBar)),
          beatsPerMinute(map.map(LV2_TIME__beatsPerMinute)), plugin(map.map(pluginUri)),
          gain(map.map(gainUri))
    {
    }

    std::uint32_t sequence, object, blank, urid, floatType, doubleType, intType, longType, boolType,
        stringType, chunk, midi, patchSet, patchGet, subject, property, value, position, frame, speed, bar,
        beat, beatUnit, beatsPerBar, beatsPerMinute, plugin, gain;

    Bytes uridAtom(std::uint32_t target) const { return atom(urid, bytesOf(target)); }
    Bytes floatAtom(float number) const { return atom(floatType, bytesOf(number)); }
    Bytes setGain(const Bytes& valueAtom) const
    {
        return atom(object, objectBody(patchSet, {{property, uridAtom(gain)}, {value, valueAtom}}));
    }
    Bytes getGain() const { return atom(object, objectBody(patchGet, {{property, uridAtom(gain)}})); }
};

struct InputCase
{
    std::string name;
    // The host's steps; they may replace the instance (a session reopened in a fresh one). Returns what
    // went wrong on the host's side, if anything.
    std::function<std::string(std::unique_ptr<Plugin>&, const Urids&)> steps;
    std::optional<float> gain;
    bool withFeatures = true;
};

std::unique_ptr<Plugin> loadPlugin(bool withFeatures, std::string& error)
{
    auto plugin = Plugin::load(bundleDirectory(), pluginUri, sampleRate, blockSize, error, withFeatures);
    if (plugin != nullptr && withFeatures)
    {
        plugin->sendPatchSet(gainUri, startingGain);
        error = plugin->runBlock(blockSize);
        if (!error.empty())
            plugin.reset();
    }
    return plugin;
}

// Gain as the plug-in answers a well-formed patch:Get, or why there is no answer.
std::string answeredGain(Plugin& plugin, float& gain)
{
    plugin.setAtomOutputCapacity(65536);
    plugin.sendPatchGet(gainUri);
    if (auto problem = plugin.runBlock(blockSize); !problem.empty())
        return "after the case, " + problem;
    if (auto problem = plugin.checkAtomOutput(); !problem.empty())
        return "after the case, " + problem;

    std::optional<float> answer;
    for (const auto& set : plugin.patchSets())
        if (set.property == gainUri)
            answer = set.value;
    if (!answer)
        return "a patch:Get of Gain got no answer";
    gain = *answer;
    return {};
}

std::string formatFloat(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// The whole check of one case, in a child.
std::string runCase(const InputCase& c)
{
    std::string error;
    auto plugin = loadPlugin(c.withFeatures, error);
    if (plugin == nullptr)
        return "loading the bundle failed: " + error;

    const Urids urids(plugin->urids());
    if (auto problem = c.steps(plugin, urids); !problem.empty())
        return problem;
    if (plugin == nullptr)
        return {};
    if (auto problem = plugin->checkAtomOutput(); !problem.empty())
        return problem;
    if (!c.withFeatures)
        return plugin->runAnyBlock(blockSize); // the plug-in's own URIDs are not the host's

    float gain = 0.0f;
    if (auto problem = answeredGain(*plugin, gain); !problem.empty())
        return problem;
    if (!std::isfinite(gain) || gain < 0.0f || gain > 1.0f)
        return "Gain is " + formatFloat(gain);
    if (c.gain && std::abs(gain - *c.gain) > tolerance)
        return "Gain is " + formatFloat(gain) + ", expected " + formatFloat(*c.gain);

    std::string storedGain, text;
    if (auto problem = savedGain(*plugin, storedGain, text); !problem.empty())
        return problem;
    const auto stored = std::strtof(storedGain.c_str(), nullptr);
    if (!(std::abs(stored - gain) <= tolerance))
        return "the saved state stores Gain as \"" + storedGain + "\" while the plug-in answers " +
               formatFloat(gain);
    return {};
}

void expectAllPass(const std::vector<InputCase>& cases, std::size_t batchSize = 40)
{
    const auto failed = ombrel::hosttest::runCasesInChildren(
        cases.size(),
        [&](ChildChannel&) -> ombrel::hosttest::CaseRunner
        { return [&](std::size_t i) { return runCase(cases[i]); }; },
        batchSize);

    constexpr std::size_t shown = 25;
    std::size_t count = 0;
    for (const auto& [index, problem] : failed)
        if (count++ < shown)
            ADD_FAILURE() << "[" << (index == ombrel::hosttest::outsideAnyCase ? "" : cases[index].name)
                          << "] " << problem;
    if (failed.size() > shown)
        ADD_FAILURE() << (failed.size() - shown) << " more cases failed";
    std::cout << "[   INFO   ] " << cases.size() << " cases, " << failed.size() << " failed" << std::endl;
}

// Steps that send one atom sequence (made once the instance's URIDs are known) in one block.
InputCase sending(std::string name, std::function<Bytes(const Urids&)> sequence,
                  std::optional<float> gain = {}, std::uint32_t outputCapacity = 65536)
{
    return {
        std::move(name),
        [sequence = std::move(sequence), outputCapacity](std::unique_ptr<Plugin>& plugin, const Urids& urids)
        {
            plugin->setAtomOutputCapacity(outputCapacity);
            plugin->setAtomInput(sequence(urids));
            return plugin->runBlock(blockSize);
        },
        gain};
}

//==================================================================================================
// The faults this fuzzer found, each pinned to its outcome.

std::vector<InputCase> regressionCases()
{
    std::vector<InputCase> cases;
    const auto unchanged = std::optional<float>(startingGain);

    // A patch:Set of a non-finite number leaves Gain as it was.
    for (const auto& [what, number] :
         std::vector<std::pair<std::string, double>>{{"NaN", std::nan("")},
                                                     {"inf", std::numeric_limits<double>::infinity()},
                                                     {"-inf", -std::numeric_limits<double>::infinity()}})
    {
        cases.push_back(sending(
            "patch:Set Float " + what,
            [number = number](const Urids& u) {
                return Sequence()
                    .event(u.setGain(u.floatAtom(static_cast<float>(number))))
                    .finish(u.sequence);
            },
            unchanged));
        cases.push_back(sending(
            "patch:Set Double " + what,
            [number = number](const Urids& u)
            { return Sequence().event(u.setGain(atom(u.doubleType, bytesOf(number)))).finish(u.sequence); },
            unchanged));
    }
    // Finite numbers out of range are held to it.
    cases.push_back(sending(
        "patch:Set Double 1e300",
        [](const Urids& u)
        { return Sequence().event(u.setGain(atom(u.doubleType, bytesOf(1e300)))).finish(u.sequence); },
        1.0f));
    cases.push_back(sending(
        "patch:Set Float -1e30",
        [](const Urids& u) { return Sequence().event(u.setGain(u.floatAtom(-1e30f))).finish(u.sequence); },
        0.0f));

    // A property value size near 2^32: its padded step wraps to 0 in 32 bits, and the object walk
    // never ends. Inside a correctly sized 64-byte sequence, for every kind of object the plug-in reads.
    for (std::uint32_t size = 0xFFFFFFE9u; size <= 0xFFFFFFF0u; ++size)
        for (const auto& [what, otype] :
             std::vector<std::pair<std::string, std::uint32_t Urids::*>>{{"patch:Get", &Urids::patchGet},
                                                                         {"patch:Set", &Urids::patchSet},
                                                                         {"time:Position", &Urids::position}})
        {
            cases.push_back(sending(
                what + " with a property value of declared size " + std::to_string(size),
                [size, otype = otype](const Urids& u)
                {
                    // 16 bytes of sequence header, 8 of event time, 40 of object.
                    return Sequence()
                        .event(atom(u.object, objectBody(u.*otype, {{u.property,
                                                                     atom(u.urid, bytesOf(u.gain), size)}})))
                        .finish(u.sequence);
                },
                unchanged));
        }

    // Reads past what the host gave.
    cases.push_back(sending(
        "an object of body size 0",
        [](const Urids& u) { return Sequence().event(atom(u.object, {})).finish(u.sequence); }, unchanged));
    cases.push_back(sending(
        "a patch:Get whose property is a URID atom of size 0",
        [](const Urids& u)
        {
            return Sequence()
                .event(atom(u.object, objectBody(u.patchGet, {{u.property, atom(u.urid, {})}})))
                .finish(u.sequence);
        },
        unchanged));
    cases.push_back(sending(
        "a patch:Set whose subject is a URID atom of size 0",
        [](const Urids& u)
        {
            return Sequence()
                .event(atom(u.object, objectBody(u.patchSet, {{u.subject, atom(u.urid, {})},
                                                              {u.property, u.uridAtom(u.gain)},
                                                              {u.value, u.floatAtom(0.2f)}})))
                .finish(u.sequence);
        },
        unchanged));
    cases.push_back(sending(
        "a patch:Set whose object runs past the sequence",
        [](const Urids& u)
        {
            auto object = u.setGain(u.floatAtom(0.2f));
            const auto declared = static_cast<std::uint32_t>(object.size() - 8 + 64);
            std::memcpy(object.data(), &declared, 4);
            return Sequence().event(object).finish(u.sequence);
        },
        unchanged));
    cases.push_back(sending(
        "a patch:Get declaring 0x7FFFFFF0 bytes in a 64-byte sequence",
        [](const Urids& u)
        {
            auto object = u.getGain();
            const std::uint32_t declared = 0x7FFFFFF0u;
            std::memcpy(object.data(), &declared, 4);
            return Sequence().event(object).finish(u.sequence, 56);
        },
        unchanged));
    cases.push_back(sending(
        "a MIDI event of size 0",
        [](const Urids& u) { return Sequence().event(atom(u.midi, {})).finish(u.sequence); }, unchanged));
    cases.push_back(sending(
        "a SysEx declaring more bytes than the sequence holds",
        [](const Urids& u)
        {
            Bytes sysex(40, 0x11);
            sysex.front() = 0xF0;
            return Sequence().event(atom(u.midi, sysex, 4000)).finish(u.sequence);
        },
        unchanged));

    // Well-formed input that does not fit the output: three complete 2,712-byte SysEx events, and answers
    // to a patch:Get of everything with too little room for them (they come with the next block).
    cases.push_back(sending(
        "three 2712-byte SysEx events",
        [](const Urids& u)
        {
            Bytes sysex(2712, 0x22);
            sysex.front() = 0xF0;
            sysex.back() = 0xF7;
            return Sequence()
                .event(atom(u.midi, sysex))
                .event(atom(u.midi, sysex))
                .event(atom(u.midi, sysex))
                .finish(u.sequence);
        },
        unchanged, 8192));
    for (const std::uint32_t capacity : {8u, 12u, 16u, 24u, 40u, 87u, 88u, 95u, 96u})
        cases.push_back(sending(
            "a patch:Get of everything with " + std::to_string(capacity) + " bytes of output",
            [](const Urids& u)
            { return Sequence().event(atom(u.object, objectBody(u.patchGet, {}))).finish(u.sequence); },
            unchanged, capacity));

    // A control port value that a save and a restore must bring back exactly, or the first block after
    // the restore takes it for a change and moves Gain.
    for (const float port : {0.0012345678f, 1e-8f, 0.3f, 0.99999994f})
        cases.push_back({"port " + formatFloat(port) + " with Gain set by patch:Set, saved and restored",
                         [port](std::unique_ptr<Plugin>& plugin, const Urids&)
                         {
                             plugin->setControl("Gain", port);
                             plugin->runBlock(blockSize);
                             plugin->sendPatchSet(gainUri, startingGain);
                             plugin->runBlock(blockSize);
                             std::vector<StateProperty> stored;
                             if (plugin->save(stored) != LV2_STATE_SUCCESS)
                                 return std::string("save() failed");

                             std::string error;
                             plugin =
                                 Plugin::load(bundleDirectory(), pluginUri, sampleRate, blockSize, error);
                             if (plugin == nullptr)
                                 return "reloading failed: " + error;
                             plugin->setControl("Gain", port);
                             plugin->restore(stored);
                             return plugin->runBlock(blockSize);
                         },
                         startingGain});

    // Stored port values that cannot be read leave the restored Gain in force, whatever the port holds.
    for (const std::string text :
         {"--1", "", " ", "0x", "1e", "nan", "inf", "0.5.5", "\xff\xfe", "0,5", "+", "1 2 3"})
        cases.push_back({"stored port values \"" + text + "\", port at 0.2",
                         [text](std::unique_ptr<Plugin>& plugin, const Urids&)
                         {
                             std::vector<StateProperty> stored;
                             if (plugin->save(stored) != LV2_STATE_SUCCESS)
                                 return std::string("save() failed");
                             for (auto& property : stored)
                                 if (property.key == portValuesKey)
                                     property = portValues(text);

                             std::string error;
                             plugin =
                                 Plugin::load(bundleDirectory(), pluginUri, sampleRate, blockSize, error);
                             if (plugin == nullptr)
                                 return "reloading failed: " + error;
                             plugin->restore(stored);
                             plugin->setControl("Gain", 0.2f);
                             return plugin->runBlock(blockSize);
                         },
                         // A readable first value that differs from the port: the port moves Gain.
                         text == "1 2 3" ? 0.2f : startingGain});
    return cases;
}

//==================================================================================================
// Random families.

class Fuzz
{
public:
    explicit Fuzz(std::uint64_t seed) : random(seed) {}

    std::uint64_t next() { return random(); }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    template <typename T> const T& pick(const std::vector<T>& choices)
    {
        return choices[below(choices.size())];
    }

    Bytes randomBytes(std::size_t size)
    {
        Bytes bytes(size);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        return bytes;
    }

    // A number that a host or a broken session might send.
    double hostileNumber()
    {
        static const std::vector<double> numbers{0.0,
                                                 -0.0,
                                                 0.5,
                                                 1.0,
                                                 -1.0,
                                                 2.0,
                                                 1e-45,
                                                 1e-300,
                                                 1e30,
                                                 -1e30,
                                                 1e300,
                                                 std::numeric_limits<float>::max(),
                                                 std::numeric_limits<float>::denorm_min(),
                                                 std::numeric_limits<double>::infinity(),
                                                 -std::numeric_limits<double>::infinity(),
                                                 std::nan(""),
                                                 -std::nan(""),
                                                 9.3e18,
                                                 -9.3e18,
                                                 2147483648.0,
                                                 0.237,
                                                 0.005};
        return chance(80) ? pick(numbers)
                          : std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                                       static_cast<int>(below(2100)) - 1050);
    }

    // A numeric (or not) atom of any type the plug-in might meet, with a size that may not match its type.
    Bytes numberAtom(const Urids& u)
    {
        const auto number = hostileNumber();
        Bytes atomBytes;
        switch (below(8))
        {
            case 0:
                atomBytes = atom(u.floatType, bytesOf(static_cast<float>(number)));
                break;
            case 1:
                atomBytes = atom(u.doubleType, bytesOf(number));
                break;
            case 2:
                atomBytes = atom(u.intType, bytesOf(static_cast<std::int32_t>(next())));
                break;
            case 3:
                atomBytes = atom(u.longType, bytesOf(static_cast<std::int64_t>(next())));
                break;
            case 4:
                atomBytes = atom(u.boolType, bytesOf(static_cast<std::int32_t>(below(3))));
                break;
            case 5:
                atomBytes = atom(u.stringType, Bytes{'0', '.', '3', 0});
                break;
            case 6:
                atomBytes = atom(u.urid, bytesOf(static_cast<std::uint32_t>(next())));
                break;
            default:
                atomBytes =
                    atom(pick(std::vector<std::uint32_t>{u.floatType, u.doubleType, u.intType, u.longType}),
                         randomBytes(below(12)));
                break;
        }
        return atomBytes;
    }

    Bytes uridOrNot(const Urids& u, std::uint32_t target)
    {
        switch (below(6))
        {
            case 0:
                return atom(u.urid, {});
            case 1:
                return atom(u.urid, bytesOf(static_cast<std::uint32_t>(next())));
            case 2:
                return atom(u.intType, bytesOf(target));
            default:
                return u.uridAtom(target);
        }
    }

    // A well-formed event with hostile contents.
    Bytes hostileEvent(const Urids& u)
    {
        std::vector<Property> properties;
        switch (below(6))
        {
            case 0:
            case 1:
            {
                if (chance(30))
                    properties.push_back(
                        {u.subject, chance(50) ? u.uridAtom(u.plugin) : uridOrNot(u, u.plugin)});
                if (chance(90))
                    properties.push_back(
                        {u.property, chance(70) ? u.uridAtom(u.gain) : uridOrNot(u, u.gain)});
                if (chance(90))
                    properties.push_back({u.value, numberAtom(u)});
                if (chance(20))
                    properties.push_back({u.value, numberAtom(u)});
                return atom(chance(90) ? u.object : u.blank, objectBody(u.patchSet, properties));
            }
            case 2:
            {
                if (chance(30))
                    properties.push_back({u.subject, uridOrNot(u, u.plugin)});
                if (chance(70))
                    properties.push_back(
                        {u.property, chance(60) ? u.uridAtom(u.gain) : uridOrNot(u, u.gain)});
                return atom(u.object, objectBody(u.patchGet, properties));
            }
            case 3:
            {
                for (const auto key :
                     {u.frame, u.speed, u.bar, u.beat, u.beatUnit, u.beatsPerBar, u.beatsPerMinute})
                    if (chance(70))
                        properties.push_back({key, numberAtom(u)});
                return atom(u.object, objectBody(u.position, properties));
            }
            case 4:
            {
                auto midi = randomBytes(below(8) == 0 ? 2712 : below(6));
                if (!midi.empty() && chance(50))
                    midi.front() =
                        static_cast<std::uint8_t>(pick(std::vector<int>{0xF0, 0xF7, 0x90, 0xFF, 0x80}));
                return atom(u.midi, midi);
            }
            default:
                return atom(pick(std::vector<std::uint32_t>{u.chunk, u.stringType, u.floatType, 0,
                                                            static_cast<std::uint32_t>(next())}),
                            randomBytes(below(40)));
        }
    }

    // An event whose insides are damaged: a size field somewhere says something else.
    Bytes damagedEvent(const Urids& u)
    {
        auto bytes = hostileEvent(u);
        if (bytes.size() < 8)
            return bytes;

        // Size fields lie at offset 0 (the atom's) and, in objects, at 16 + 16k + 8 (each property value's).
        std::vector<std::size_t> sizeFields{0};
        for (std::size_t at = 8 + 8 + 8; at + 8 <= bytes.size(); at += 16)
            sizeFields.push_back(at);
        const auto field = pick(sizeFields);
        const std::vector<std::uint32_t> sizes{0,
                                               1,
                                               3,
                                               4,
                                               7,
                                               8,
                                               15,
                                               16,
                                               24,
                                               0x7FFFFFF0u,
                                               0x80000000u,
                                               0xFFFFFFE9u,
                                               0xFFFFFFEFu,
                                               0xFFFFFFF0u,
                                               0xFFFFFFF8u,
                                               0xFFFFFFFFu,
                                               static_cast<std::uint32_t>(next())};
        std::uint32_t size = pick(sizes);
        if (chance(30))
        {
            std::uint32_t current = 0;
            std::memcpy(&current, bytes.data() + field, 4);
            size = current + static_cast<std::uint32_t>(static_cast<int>(below(33)) - 16);
        }
        std::memcpy(bytes.data() + field, &size, 4);
        if (chance(20))
            bytes.resize(below(bytes.size() + 1));
        return bytes;
    }

private:
    std::mt19937_64 random;
};

std::string roundName(int round, std::size_t i)
{
    return "round " + std::to_string(round) + " #" + std::to_string(i);
}

// Each random case's own seed, from the run's seed, its family, its round and its number.
std::uint64_t caseSeed(std::uint64_t seed, std::uint64_t family, int round, std::size_t i)
{
    return seed ^ family ^ (static_cast<std::uint64_t>(round) << 32) ^ (i * 0x9E3779B97F4A7C15ULL);
}

// Sequences of well-formed events with hostile values, of damaged events, of events cut off by the end
// of the sequence, of odd sizes, and of random bytes.
std::vector<InputCase> sequenceCases(std::uint64_t seed, int rounds)
{
    std::vector<InputCase> cases;
    for (int round = 0; round < rounds; ++round)
    {
        for (std::size_t i = 0; i < 60; ++i)
        {
            const auto caseSeed = ::caseSeed(seed, 0, round, i);
            const auto family = i % 5;
            static const char* const families[] = {"hostile values", "damaged events",
                                                   "events past the sequence", "odd sizes", "random bytes"};
            const auto capacity = static_cast<std::uint32_t>(i % 7 == 0 ? 8 + caseSeed % 200 : 65536);
            cases.push_back(sending(
                std::string(families[family]) + ", " + roundName(round, i) + ", output " +
                    std::to_string(capacity),
                [caseSeed, family](const Urids& u)
                {
                    Fuzz fuzz(caseSeed);
                    Sequence sequence;
                    const auto events = 1 + fuzz.below(6);
                    switch (family)
                    {
                        case 0:
                            for (std::size_t e = 0; e < events; ++e)
                                sequence.event(fuzz.hostileEvent(u),
                                               static_cast<std::int64_t>(fuzz.next() % 600) - 50);
                            return sequence.finish(u.sequence);
                        case 1:
                            for (std::size_t e = 0; e < events; ++e)
                                sequence.event(fuzz.chance(50) ? fuzz.damagedEvent(u) : fuzz.hostileEvent(u));
                            return sequence.finish(u.sequence);
                        case 2:
                        {
                            for (std::size_t e = 0; e < events; ++e)
                                sequence.event(fuzz.hostileEvent(u));
                            const auto whole = sequence.finish(u.sequence);
                            return sequence.finish(u.sequence, fuzz.below(whole.size() - 8 + 1));
                        }
                        case 3:
                        {
                            // Sizes that are not multiples of 8, and sequences too short for their header.
                            auto bytes = Sequence().event(fuzz.hostileEvent(u)).finish(u.sequence);
                            bytes.resize(fuzz.below(48));
                            const auto declared =
                                static_cast<std::uint32_t>(bytes.size() >= 8 ? bytes.size() - 8 : 0);
                            bytes.resize(std::max<std::size_t>(bytes.size(), 8));
                            std::memcpy(bytes.data(), &declared, 4);
                            std::memcpy(bytes.data() + 4, &u.sequence, 4);
                            return bytes;
                        }
                        default:
                        {
                            auto bytes = Sequence()
                                             .raw(fuzz.randomBytes(fuzz.below(4) == 0 ? fuzz.below(4096)
                                                                                      : fuzz.below(96)))
                                             .finish(u.sequence);
                            return bytes;
                        }
                    }
                },
                {}, capacity));
        }
    }
    return cases;
}

// Control port values and block lengths, with every feature and with none.
std::vector<InputCase> portAndBlockCases(std::uint64_t seed, int rounds)
{
    std::vector<InputCase> cases;
    for (int round = 0; round < rounds; ++round)
    {
        for (std::size_t i = 0; i < 24; ++i)
        {
            const auto caseSeed = ::caseSeed(seed, 0x5107, round, i);
            const bool withFeatures = i % 2 == 0;
            InputCase c{
                std::string(withFeatures ? "ports and blocks, " : "ports and blocks without features, ") +
                    roundName(round, i),
                [caseSeed, withFeatures](std::unique_ptr<Plugin>& plugin, const Urids& u)
                {
                    Fuzz fuzz(caseSeed);
                    for (std::size_t run = 0, runs = 1 + fuzz.below(5); run < runs; ++run)
                    {
                        for (const char* symbol : {"Gain", "enabled", "freeWheeling"})
                            if (fuzz.chance(60))
                                plugin->setControl(symbol, static_cast<float>(fuzz.hostileNumber()));
                        if (fuzz.chance(30))
                            plugin->setAtomInput(Sequence().event(fuzz.hostileEvent(u)).finish(u.sequence));
                        plugin->setAtomOutputCapacity(
                            fuzz.chance(20) ? static_cast<std::uint32_t>(fuzz.below(128)) : 65536);

                        const auto length = static_cast<int>(
                            withFeatures ? fuzz.below(blockSize + 1)
                                         : fuzz.pick(std::vector<std::size_t>{0, 1, 4095, 4096, 4097, 16385,
                                                                              100000, fuzz.below(20000)}));
                        if (auto problem =
                                withFeatures ? plugin->runBlock(length) : plugin->runAnyBlock(length);
                            !problem.empty())
                            return "block " + std::to_string(run) + " of " + std::to_string(length) +
                                   " samples: " + problem;
                        if (auto problem = plugin->checkAtomOutput(); !problem.empty())
                            return problem;
                    }
                    // Hand control back to the patch property for the check.
                    return std::string();
                },
                {},
                withFeatures};
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// Stored states: control port values of any text beside a valid state, and calls in any order.
std::vector<InputCase> stateAndOrderCases(std::uint64_t seed, int rounds)
{
    std::vector<InputCase> cases;
    for (int round = 0; round < rounds; ++round)
    {
        for (std::size_t i = 0; i < 24; ++i)
        {
            const auto caseSeed = ::caseSeed(seed, 0x57A7E, round, i);
            cases.push_back(
                {"stored states and call order, " + roundName(round, i),
                 [caseSeed](std::unique_ptr<Plugin>& plugin, const Urids& u)
                 {
                     Fuzz fuzz(caseSeed);
                     std::vector<StateProperty> saved;
                     plugin->save(saved);

                     const auto portText = [&]
                     {
                         static const std::vector<std::string> texts{
                             "0.5", "0.0012345678", "--1",   "1e400", "-0", "nan", "0.3 0.4",
                             "",    "  0.25  ",     "1e-46", "0x1p-3"};
                         if (fuzz.chance(50))
                             return fuzz.pick(texts);
                         const auto bytes = fuzz.randomBytes(fuzz.below(24));
                         return std::string(bytes.begin(), bytes.end());
                     };

                     for (std::size_t step = 0, steps = 2 + fuzz.below(10); step < steps; ++step)
                     {
                         switch (fuzz.below(9))
                         {
                             case 0:
                                 plugin->activate();
                                 break;
                             case 1:
                                 plugin->deactivate();
                                 break;
                             case 2:
                             {
                                 auto state = saved;
                                 for (auto& property : state)
                                     if (property.key == portValuesKey)
                                         property = portValues(portText());
                                 if (fuzz.chance(20))
                                     state.push_back(portValues(portText()));
                                 plugin->restore(state);
                                 break;
                             }
                             case 3:
                             {
                                 std::vector<StateProperty> out;
                                 plugin->save(out);
                                 break;
                             }
                             case 4:
                                 plugin->setControl("Gain", static_cast<float>(fuzz.hostileNumber()));
                                 break;
                             case 5:
                                 plugin->sendPatchSet(gainUri, static_cast<float>(fuzz.hostileNumber()));
                                 break;
                             case 6:
                                 plugin->setAtomInput(
                                     Sequence().event(fuzz.damagedEvent(u)).finish(u.sequence));
                                 break;
                             case 7:
                                 plugin->disconnect(fuzz.pick(std::vector<std::string>{
                                     "in", "out", "audio_in_1", "audio_out_1", "Gain", "enabled"}));
                                 break;
                             default:
                                 if (auto problem =
                                         plugin->runBlock(static_cast<int>(fuzz.below(blockSize + 1)));
                                     !problem.empty())
                                     return "step " + std::to_string(step) + ": " + problem;
                                 if (auto problem = plugin->checkAtomOutput(); !problem.empty())
                                     return "step " + std::to_string(step) + ": " + problem;
                                 break;
                         }
                     }

                     // The check reads Gain through the atom ports: a host reconnects what it left alone.
                     std::string error;
                     std::vector<StateProperty> last;
                     plugin->save(last);
                     plugin = Plugin::load(bundleDirectory(), pluginUri, sampleRate, blockSize, error);
                     if (plugin == nullptr)
                         return "reloading failed: " + error;
                     plugin->restore(last);
                     return plugin->runBlock(blockSize);
                 }});
        }
    }
    return cases;
}

TEST(Lv2InputFuzz, RegressionTable)
{
    expectAllPass(regressionCases());
}

TEST(Lv2InputFuzz, AtomSequences)
{
    expectAllPass(sequenceCases(fuzzSeed(), fuzzRounds()));
}

TEST(Lv2InputFuzz, PortValuesBlockLengthsAndMissingFeatures)
{
    expectAllPass(portAndBlockCases(fuzzSeed(), fuzzRounds()), 8);
}

TEST(Lv2InputFuzz, StoredStatesAndCallOrder)
{
    expectAllPass(stateAndOrderCases(fuzzSeed(), fuzzRounds()), 8);
}

} // namespace
