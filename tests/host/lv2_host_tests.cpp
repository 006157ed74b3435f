// The LV2 bundle as hosts see its Gain: as a patch property that a host queries with patch:Get and
// sets with patch:Set (Ardour, jalv.gtk3), and as a control port for hosts that only set control ports
// (ecasound, lv2file, jalv's console). Through lilv in this process, then through Debian's own
// command-line hosts against ombrel-render.

#include "tests/support/ChildProgram.h"
#include "tests/support/Lv2StoredState.h"
#include "tests/support/SoundFiles.h"
#include "plugin/Identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
using ombrel::lv2host::Plugin;
using ombrel::lv2host::portValuesKey;
using ombrel::lv2host::StateProperty;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Optional;

const std::string pluginUri = ombrel::identity::lv2Uri;
const std::string gainUri = pluginUri + ":Gain";
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Gain travels as a float; the parameter holds it on the knob's 0.01 grid.
constexpr float tolerance = 1e-6f;

std::string bundleDirectory()
{
    return ombrel::lv2host::bundleOf(OMBREL_LV2_BINARY);
}

std::unique_ptr<Plugin> load(bool withFeatures = true, int maxBlock = blockSize)
{
    std::string error;
    auto plugin = Plugin::load(bundleDirectory(), pluginUri, sampleRate, maxBlock, error, withFeatures);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// The Gain values the plug-in announced during one block.
std::vector<float> gainsAnnounced(Plugin& plugin)
{
    EXPECT_EQ(plugin.runBlock(blockSize), "");
    std::vector<float> gains;
    for (const auto& set : plugin.patchSets())
        if (set.property == gainUri)
            gains.push_back(set.value);
    return gains;
}

// Gain as the plug-in answers a patch:Get for it.
std::optional<float> currentGain(Plugin& plugin)
{
    plugin.sendPatchGet(gainUri);
    const auto gains = gainsAnnounced(plugin);
    if (gains.size() != 1)
        return std::nullopt;
    return gains.front();
}

TEST(Lv2Gain, IsAnnouncedAtStartAndAnsweredOnEveryPatchGet)
{
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto portDefault = plugin->control("Gain");
    ASSERT_TRUE(std::isfinite(portDefault)) << "no Gain control port";

    // A host that connects shows the real value without asking.
    EXPECT_THAT(gainsAnnounced(*plugin), ElementsAre(FloatNear(portDefault, tolerance)));
    EXPECT_TRUE(gainsAnnounced(*plugin).empty()) << "announced again without a change";

    // Asked for Gain, or for every property.
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(portDefault, tolerance)));
    plugin->sendPatchGet("");
    EXPECT_THAT(gainsAnnounced(*plugin), ElementsAre(FloatNear(portDefault, tolerance)));

    // A property the plug-in does not have gets no answer, and nothing breaks.
    plugin->sendPatchGet(pluginUri + ":NoSuchProperty");
    EXPECT_TRUE(gainsAnnounced(*plugin).empty());

    // A patch:Set from the host is what a later patch:Get reports.
    plugin->sendPatchSet(gainUri, 0.25f);
    gainsAnnounced(*plugin);
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(0.25f, tolerance)));
}

TEST(Lv2Gain, ControlPortSetsItOnlyWhenItsValueChanges)
{
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    gainsAnnounced(*plugin);

    ASSERT_TRUE(plugin->setControl("Gain", 0.3f));
    EXPECT_THAT(gainsAnnounced(*plugin), ElementsAre(FloatNear(0.3f, tolerance)))
        << "the port's new value is announced";
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(0.3f, tolerance)));

    // The host's own patch:Set wins over a port that keeps its old value.
    plugin->sendPatchSet(gainUri, 0.8f);
    gainsAnnounced(*plugin);
    gainsAnnounced(*plugin);
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(0.8f, tolerance)));

    // Values off the knob's range are held to it; a NaN on the port is ignored.
    ASSERT_TRUE(plugin->setControl("Gain", 7.0f));
    gainsAnnounced(*plugin);
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(1.0f, tolerance)));
    ASSERT_TRUE(plugin->setControl("Gain", std::nanf("")));
    gainsAnnounced(*plugin);
    EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(1.0f, tolerance)));
}

TEST(Lv2Gain, RestoringAStateKeepsItsGainWhateverThePortHolds)
{
    std::vector<StateProperty> stored;
    {
        const auto plugin = load();
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->setControl("Gain", 0.3f));
        gainsAnnounced(*plugin);
        plugin->sendPatchSet(gainUri, 0.8f);
        gainsAnnounced(*plugin);
        ASSERT_EQ(plugin->save(stored), LV2_STATE_SUCCESS);
    }

    std::vector<StateProperty> withoutPortValues;
    for (const auto& property : stored)
        if (property.key != portValuesKey)
            withoutPortValues.push_back(property);
    ASSERT_LT(withoutPortValues.size(), stored.size()) << "the port values are not stored";

    // A host restores the port's value (0.3) and the state (Gain 0.8), in either order; a state saved
    // before the port existed has no port values, and the port's first value is taken as they were.
    for (const auto* state : {&stored, &withoutPortValues})
    {
        for (const auto portFirst : {true, false})
        {
            SCOPED_TRACE(
                std::string(state == &stored ? "state with port values" : "state without port values") +
                (portFirst ? ", port set first" : ", state restored first"));
            const auto plugin = load();
            ASSERT_NE(plugin, nullptr);
            gainsAnnounced(*plugin);

            if (portFirst)
                plugin->setControl("Gain", 0.3f);
            ASSERT_EQ(plugin->restore(*state), LV2_STATE_SUCCESS);
            if (!portFirst)
                plugin->setControl("Gain", 0.3f);

            EXPECT_THAT(gainsAnnounced(*plugin), ElementsAre(FloatNear(0.8f, tolerance)))
                << "a restore is announced once";
            EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(0.8f, tolerance)));

            // Moving the port afterwards still works.
            plugin->setControl("Gain", 0.5f);
            gainsAnnounced(*plugin);
            EXPECT_THAT(currentGain(*plugin), Optional(FloatNear(0.5f, tolerance)));
        }
    }
}

// Runs a second of a two-tone signal through the plug-in at Gain 0.7, in blocks of the given length.
std::vector<float> render(Plugin& plugin, int block)
{
    const int length = 48000;
    std::vector<float> left(length), right(length), outLeft(length), outRight(length);
    for (int i = 0; i < length; ++i)
    {
        left[static_cast<std::size_t>(i)] =
            0.6f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / sampleRate));
        right[static_cast<std::size_t>(i)] =
            0.4f * static_cast<float>(std::sin(2.0 * M_PI * 3150.0 * i / sampleRate));
    }
    plugin.setControl("Gain", 0.7f);
    for (int start = 0; start < length; start += block)
    {
        const auto offset = static_cast<std::size_t>(start);
        const float* inputs[] = {left.data() + offset, right.data() + offset};
        float* outputs[] = {outLeft.data() + offset, outRight.data() + offset};
        plugin.run(inputs, outputs, std::min(block, length - start));
    }
    outLeft.insert(outLeft.end(), outRight.begin(), outRight.end());
    return outLeft;
}

TEST(Lv2Gain, RunsWithoutAnyHostFeatureAndLongBlocks)
{
    // A host that gives nothing (no URID map, no options, no block-length bound) and then runs blocks
    // longer than the plug-in's own fallback block length sounds as a fully equipped host does.
    const auto bare = load(false, 12000);
    const auto equipped = load(true, 480);
    ASSERT_NE(bare, nullptr);
    ASSERT_NE(equipped, nullptr);

    const auto expected = render(*equipped, 480);
    const auto got = render(*bare, 12000);
    ASSERT_EQ(got.size(), expected.size());
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        peak = std::max(peak, static_cast<double>(std::abs(expected[i])));
        worst = std::max(worst, static_cast<double>(std::abs(got[i] - expected[i])));
    }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-6) << "the output depends on what the host gives";
}

//==================================================================================================
// Debian's command-line LV2 hosts, as a user runs them, against ombrel-render with the same Gain.

using Audio = ombrel::test::SoundFile;

std::optional<Audio> readAudio(const std::filesystem::path& file)
{
    return ombrel::test::readSoundFile(file.string());
}

class Lv2CommandLineHosts : public ::testing::Test
{
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("ombrel-lv2-hosts-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs one of the programs with only the built bundle visible to LV2 hosts; empty when it succeeded,
    // otherwise what went wrong.
    static std::string run(const std::string& program, const std::vector<std::string>& args)
    {
        ombrel::test::ChildProgram::Options options;
        options.environment = {"LV2_PATH=" + std::filesystem::path(bundleDirectory()).parent_path().string()};
        const auto r = ombrel::test::runProgram(program, args, std::chrono::seconds(120), options);
        return r.exitCode == 0 ? std::string() : program + " " + r.describe() + ": " + r.err + r.out;
    }

    // The demo signal, and what ombrel-render makes of it at this Gain as a host runs a freshly inserted
    // plug-in (the knob fading in, the latency kept): exactly what a host receives.
    std::optional<Audio> renderedReference(const std::string& gain)
    {
        const auto dry = folder / "dry.wav";
        const auto reference = folder / "reference.wav";
        for (const auto& problem : {run(OMBREL_DEMO_PATH, {dry.string()}),
                                    run(OMBREL_RENDER_PATH, {dry.string(), reference.string(), "--gain", gain,
                                                             "--no-latency-compensation", "--as-host"})})
            if (!problem.empty())
            {
                ADD_FAILURE() << problem;
                return std::nullopt;
            }
        return readAudio(reference);
    }

    static void expectSameAudio(const std::optional<Audio>& got, const std::optional<Audio>& expected)
    {
        ASSERT_TRUE(got.has_value()) << "the host wrote no readable file";
        ASSERT_TRUE(expected.has_value()) << "ombrel-render wrote no readable file";
        ASSERT_EQ(got->rate, expected->rate);
        ASSERT_EQ(got->channels, expected->channels);
        ASSERT_EQ(got->samples.size(), expected->samples.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < got->samples.size(); ++i)
            worst = std::max(worst, std::abs(got->samples[i] - expected->samples[i]));
        EXPECT_LT(worst, 1e-6f);
    }
};

TEST_F(Lv2CommandLineHosts, Lv2fileRendersWhatOmbrelRenderRenders)
{
    const auto expected = renderedReference("0.7");
    const auto output = folder / "lv2file.wav";
    ASSERT_EQ(run("lv2file",
                  {"-i", (folder / "dry.wav").string(), "-o", output.string(), "-p", "Gain:0.7", pluginUri}),
              "");
    expectSameAudio(readAudio(output), expected);
}

TEST_F(Lv2CommandLineHosts, EcasoundRendersWhatOmbrelRenderRenders)
{
    // ecasound takes the control ports' values in port order: latency, free-wheeling and enabled come
    // before Gain.
    const auto expected = renderedReference("0.3");
    const auto output = folder / "ecasound.wav";
    ASSERT_EQ(run("ecasound", {"-q", "-f:f32_le,2,48000", "-i", (folder / "dry.wav").string(), "-o",
                               output.string(), "-elv2:" + pluginUri + ",0,0,1,0.3"}),
              "");
    expectSameAudio(readAudio(output), expected);
}

} // namespace
