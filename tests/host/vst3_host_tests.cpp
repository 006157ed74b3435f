// The built VST3 bundle, loaded and driven through the SDK interfaces the way a host does it:
// no framework code on this side, only the interface headers.

#include "tests/support/Vst3TestHost.h"
#include "dsp/SaturatorChain.h"
#include "dsp/ScopedFlushToZero.h"
#include "plugin/Identity.h"
#include "tests/support/Signals.h"
#include "tests/support/StoredStateLayout.h"

#include "pluginterfaces/vst/vstspeaker.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/utsname.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <variant>

namespace
{
namespace fs = std::filesystem;
namespace sb = Steinberg;
namespace vst = Steinberg::Vst;
using namespace ombrel::vst3host;
using namespace ombrel::test::layout;

//==================================================================================================
// What a host must see.

using ombrel::identity::productName;
using ombrel::identity::vendorEmail;
using ombrel::identity::vendorName;
using ombrel::identity::versionString;
// The factory's URL field is compared with this, so a change to the identity's website breaks the
// DescribesTheVendor test.
constexpr const char* vendorUrl = ombrel::identity::vendorWebsite;
// The factory reports the same subcategory text through both PClassInfo2 and PClassInfoW, and both
// are checked against this one value.
constexpr const char* subCategories = "Fx";

// Hosts store automation under these IDs, so they must never change. The gain's ID is the 31-hash
// of its parameter ID with the sign bit cleared; the bypass ID is the four characters 'byps'.
constexpr std::uint32_t hash31(const char* text)
{
    // Unsigned arithmetic wraps modulo 2^32, so long texts still give a defined result. For
    // example, "ab" gives 97 * 31 + 98 = 3105.
    std::uint32_t hash = 0;
    while (*text != 0)
        hash = hash * 31u + static_cast<unsigned char>(*text++);
    return hash;
}

// Hosts save this decimal value with their automation. The static_assert below ties it to
// hash31("Gain") with the top bit cleared, so a change to either side stops the build.
constexpr vst::ParamID gainId = 2211743;
constexpr vst::ParamID bypassId = 0x62797073;
static_assert((hash31("Gain") & 0x7fffffffu) == gainId);
// This restates the character constant as the decimal number a host would store, so both spellings
// of the ID must agree.
static_assert(bypassId == 1652125811u);

// These are the four 32-bit words of a class ID in the order FUID's four-word constructor takes
// them. They are kept as plain numbers so that the expected IDs can be constexpr.
struct ClassIdWords
{
    std::uint32_t words[4];
};

// The component ID and the controller ID differ only in their second word. The factory must list
// the component at index 0 and the controller at index 1.
constexpr ClassIdWords componentClassId{{0xABCDEF01, 0x9182FAEB, 0x546C7678, 0x4D656761}};
constexpr ClassIdWords controllerClassId{{0xABCDEF01, 0x1234ABCD, 0x546C7678, 0x4D656761}};

// Formats an ID as four hex words so that a mismatch in EXPECT_EQ prints in readable form rather
// than as raw bytes.
std::string describe(const sb::TUID id)
{
    // The bytes go back through FUID, so this string uses the same word order whatever byte layout
    // TUID has on the platform.
    const auto uid = sb::FUID::fromTUID(id);
    char text[64];
    std::snprintf(text, sizeof(text), "%08X %08X %08X %08X", uid.getLong1(), uid.getLong2(), uid.getLong3(),
                  uid.getLong4());
    return text;
}

std::string describe(const ClassIdWords& id)
{
    // The expected words are turned into TUID bytes and then formatted by the other overload. Both
    // sides of each comparison therefore pass through the same toTUID/fromTUID conversion and
    // agree on any platform.
    const sb::FUID uid(id.words[0], id.words[1], id.words[2], id.words[3]);
    sb::TUID bytes;
    uid.toTUID(bytes);
    return describe(bytes);
}

//==================================================================================================
// Where the bundle is and how a host finds the binary inside it:
//   Linux    <bundle>.vst3/Contents/<machine>-linux/<bundle>.so
//   Windows  <bundle>.vst3/Contents/x86_64-win/<bundle>.vst3 (a DLL)

const fs::path builtBinary{OMBREL_VST3_BINARY};

// Walks three levels up from the built binary. For example,
// Ombrel.vst3/Contents/x86_64-linux/Ombrel.so becomes Ombrel.vst3.
fs::path bundleRoot()
{
    return builtBinary.parent_path().parent_path().parent_path();
}

#if defined(_WIN32)
// The Windows folder name is fixed, so the Windows build is only checked as a 64-bit x86 binary.
std::string architectureFolder()
{
    return "x86_64-win";
}

constexpr const char* binaryExtension = ".vst3";
#else
// The folder is named after the running machine's architecture as uname reports it. For example, a
// machine string of "x86_64" gives "x86_64-linux".
std::string architectureFolder()
{
    utsname names{};
    uname(&names);
    return std::string(names.machine) + "-linux";
}

constexpr const char* binaryExtension = ".so";
#endif

// Rebuilds the path a host would compute from the bundle alone. For example, the stem of
// "Ombrel.vst3" is "Ombrel", which gives Contents/<arch>/Ombrel.so on Linux. HasThePlatformsLayout
// checks that this is the same file as the built one.
fs::path binaryInBundle()
{
    const auto root = bundleRoot();
    return root / "Contents" / architectureFolder() / (root.stem().string() + binaryExtension);
}

//==================================================================================================
// The stored state, built and taken apart with StoredStateLayout.

// The gain stored in the processor's parameter tree, as a number.
std::optional<double> gainInXml(const std::string& xml)
{
    // This returns nullopt only when no gain text is found. Text that is not a number makes
    // std::stod throw, which ends the test with an exception rather than a failed assertion.
    const auto text = gainTextInXml(xml);
    if (!text)
        return std::nullopt;

    return std::stod(*text);
}

// Reads the binary form juce::ValueTree::writeToStream produces: the type as a zero-terminated
// string, a compressed property count, each property as a zero-terminated name and a var (a
// compressed size and that many bytes, the first being the kind), then a compressed child count.
struct ValueTreeRecord
{
    using Value = std::variant<bool, std::int32_t, Bytes>;

    // The record's type string, such as "JUCEPrivateData" in the stored state's trailer.
    std::string type;
    // Booleans and four-byte integers are decoded. Any other var keeps all of its bytes, including
    // the kind byte in front. A repeated property name keeps the later value.
    std::map<std::string, Value> properties;
    // This is left at zero. parseValueTree accepts only records whose child count is zero.
    int numChildren = 0;
};

// A forward-only cursor over a byte vector. It holds a reference, so the bytes must outlive the
// reader. Each read either advances past what it returns or reports failure with nullopt.
class RecordReader
{
public:
    explicit RecordReader(const Bytes& bytesToRead) : bytes(bytesToRead) {}

    // True only when every byte has been consumed. parseValueTree uses this to reject records with
    // trailing bytes.
    bool atEnd() const { return position == bytes.size(); }

    // Collects characters up to the zero byte and consumes the terminator. If the bytes end before
    // any zero byte, this returns nullopt, and the position is then left at the end.
    std::optional<std::string> string()
    {
        std::string text;
        while (position < bytes.size())
        {
            const auto c = bytes[position++];
            if (c == 0)
                return text;
            text += static_cast<char>(c);
        }
        return std::nullopt;
    }

    // The header byte holds the number of value bytes in its low seven bits and the sign in its
    // top bit. The value follows in little-endian order. For example, 02 2C 01 reads as 300 and 81
    // 05 reads as -5. A header of 00 reads as zero with no value bytes.
    std::optional<int> compressedInt()
    {
        if (position >= bytes.size())
            return std::nullopt;

        const auto header = bytes[position++];
        const auto numBytes = static_cast<std::size_t>(header & 0x7f);
        // More than four value bytes would not fit the 32-bit accumulator. A count that runs past
        // the data means the record was cut short.
        if (numBytes > 4 || position + numBytes > bytes.size())
            return std::nullopt;

        std::uint32_t value = 0;
        for (std::size_t i = 0; i < numBytes; ++i)
            value |= static_cast<std::uint32_t>(bytes[position++]) << (8 * i);

        return (header & 0x80) != 0 ? -static_cast<int>(value) : static_cast<int>(value);
    }

    // Copies the next `size` bytes and advances past them. A negative size, or one that runs past
    // the end, gives nullopt without moving the position.
    std::optional<Bytes> block(int size)
    {
        if (size < 0 || position + static_cast<std::size_t>(size) > bytes.size())
            return std::nullopt;
        Bytes result(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                     bytes.begin() + static_cast<std::ptrdiff_t>(position) + size);
        position += static_cast<std::size_t>(size);
        return result;
    }

private:
    const Bytes& bytes;
    std::size_t position = 0;
};

// Accepts only a single childless tree that fills the whole buffer. On failure it returns nullopt
// and leaves a short reason in `problem`. On success `problem` is left as it was.
std::optional<ValueTreeRecord> parseValueTree(const Bytes& bytes, std::string& problem)
{
    RecordReader reader(bytes);
    ValueTreeRecord record;

    const auto type = reader.string();
    const auto numProperties = reader.compressedInt();
    // A negative property count cannot come from a valid writer and would make the loop below
    // meaningless, so it is rejected with the missing fields.
    if (!type || !numProperties || *numProperties < 0)
    {
        problem = "the record does not start with a type name and a property count";
        return std::nullopt;
    }
    record.type = *type;

    for (int i = 0; i < *numProperties; ++i)
    {
        const auto name = reader.string();
        const auto size = reader.compressedInt();
        // If the size could not be read there is no block to take, so the value stays empty and
        // the check below reports the property as cut short.
        const auto value = size ? reader.block(*size) : std::nullopt;

        // Each var needs at least its kind byte, so an empty value is treated as truncation just
        // like a missing name.
        if (!name || !value || value->empty())
        {
            problem = "property " + std::to_string(i) + " of the record is cut short";
            return std::nullopt;
        }

        const auto kind = value->front();
        // Only the exact shapes are decoded: a lone kind byte for a bool, and a kind byte plus
        // four little-endian bytes for an int. Anything else is stored raw, so tests comparing
        // against a bool or int will fail on it rather than misread it.
        if ((kind == varTrue || kind == varFalse) && value->size() == 1)
            record.properties[*name] = kind == varTrue;
        else if (kind == varInt && value->size() == 5)
            record.properties[*name] = static_cast<std::int32_t>(readLittleEndian(*value, 1, 4));
        else
            record.properties[*name] = *value;
    }

    const auto numChildren = reader.compressedInt();
    // The private record is expected to have no children. Any bytes after the child count also
    // fail, so a record followed by extra bytes is not taken as valid.
    if (!numChildren || *numChildren != 0 || !reader.atEnd())
    {
        problem = "the record does not end after its properties with an empty child list";
        return std::nullopt;
    }

    return record;
}

//==================================================================================================
// Audio.

// The same sine on every channel, continuing from sample `offset`.
std::vector<std::vector<float>> sine(int numChannels, int numSamples, double frequency, double sampleRate,
                                     int offset = 0)
{
    // Each channel gets its own copy of one sine at amplitude 0.5. Passing `offset` as i * 512 for
    // block i keeps the phase continuous across consecutive blocks.
    return std::vector<std::vector<float>>(static_cast<std::size_t>(numChannels),
                                           ombrel::test::sine(frequency, sampleRate, 0.5,
                                                              static_cast<std::size_t>(numSamples),
                                                              static_cast<std::size_t>(offset)));
}

std::vector<std::vector<float>> unwritten(int numChannels, int numSamples)
{
    // The outputs start as NaN so that allFinite can tell a sample the plug-in never wrote from
    // one it wrote as silence.
    return std::vector<std::vector<float>>(
        static_cast<std::size_t>(numChannels),
        std::vector<float>(static_cast<std::size_t>(numSamples), std::numeric_limits<float>::quiet_NaN()));
}

// Where the first sample that is not a finite number sits, if any.
std::optional<std::pair<std::size_t, std::size_t>>
firstNonFinite(const std::vector<std::vector<float>>& channels)
{
    // Scans channel by channel, so the first channel holding a bad value is the one reported, even
    // if a later channel goes bad at an earlier sample index.
    for (std::size_t c = 0; c < channels.size(); ++c)
        for (std::size_t i = 0; i < channels[c].size(); ++i)
            if (!std::isfinite(channels[c][i]))
                return std::make_pair(c, i);
    return std::nullopt;
}

::testing::AssertionResult allFinite(const std::vector<std::vector<float>>& channels)
{
    // The failure message names the position and the value, which is enough to tell an unwritten
    // NaN apart from an Inf or NaN produced while processing.
    if (const auto where = firstNonFinite(channels))
        return ::testing::AssertionFailure() << "channel " << where->first << " sample " << where->second
                                             << " is " << channels[where->first][where->second]
                                             << " (outputs start out as NaN, so this one was not written)";
    return ::testing::AssertionSuccess();
}

//==================================================================================================
// Every suite opens the bundle for itself and closes it at the end, as a host scanning and then
// loading plug-ins does.
class Vst3Host : public ::testing::Test
{
protected:
    // One open per test suite. A load failure is kept in loadError rather than failing here, so
    // that each test can report it through SetUp.
    static void SetUpTestSuite() { module = Module::open(binaryInBundle().string(), loadError); }
    // Closing the module at suite end depends on every PluginInstance created by the tests being
    // destroyed by then, since each test's instances are locals.
    static void TearDownTestSuite() { module.reset(); }

    // Without this check, factory() would dereference a null module. Stopping in SetUp turns a
    // missing or broken bundle into one clear failure per test.
    void SetUp() override { ASSERT_NE(module, nullptr) << binaryInBundle() << ": " << loadError; }

    // Valid only between SetUpTestSuite and TearDownTestSuite, while the module is open.
    static sb::IPluginFactory& factory() { return module->factory(); }

    static std::unique_ptr<PluginInstance>
    newInstance(PluginInstance::Connection connection = PluginInstance::Connection::direct)
    {
        // The direct connection wires the component and controller to each other.
        // throughHostProxies routes their messages through host-made proxies instead;
        // WorksWhenTheHostRelaysMessages uses that.
        return std::make_unique<PluginInstance>(factory(), connection);
    }

    static ::testing::AssertionResult usable(const PluginInstance& plugin)
    {
        // PluginInstance records setup problems as text instead of throwing. An empty error string
        // is the only sign of success.
        if (plugin.error().empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "setting up the instance failed: " << plugin.error();
    }

private:
    // Static, so every test in a suite shares one loaded binary, as a host does after its scan. It
    // is reset to null at each suite's end.
    static std::unique_ptr<Module> module;
    static std::string loadError;
};

std::unique_ptr<Module> Vst3Host::module;
std::string Vst3Host::loadError;

} // namespace

//==================================================================================================
TEST(Vst3Bundle, HasThePlatformsLayout)
{
    const auto root = bundleRoot();
    // The bundle folder's name is also what binaryInBundle uses for the binary's file name, so
    // both depend on it.
    EXPECT_EQ(root.filename(), "Ombrel.vst3");
    EXPECT_TRUE(fs::is_directory(root / "Contents")) << root;

    const auto binary = binaryInBundle();
    ASSERT_TRUE(fs::is_regular_file(binary)) << binary << " is missing";
    // equivalent compares the files themselves, so the check passes even when the two paths are
    // spelled differently.
    EXPECT_TRUE(fs::equivalent(binary, builtBinary)) << binary << " is not the built " << builtBinary;
}

TEST(Vst3Bundle, OpensAndClosesRepeatedly)
{
    // Hosts scan a bundle and close it, then open it again to use it.
    for (int round = 1; round <= 3; ++round)
    {
        // Each round opens its own module independently of the fixture, so these open/close cycles
        // do not affect any suite's shared module.
        SCOPED_TRACE("round " + std::to_string(round));
        std::string error;
        auto module = Module::open(binaryInBundle().string(), error);
        ASSERT_NE(module, nullptr) << error;

        {
            // The inner braces destroy the instance before module.reset below, so no object made
            // by the binary outlives the module that contains its code.
            PluginInstance plugin(module->factory());
            ASSERT_TRUE(plugin.error().empty()) << plugin.error();
            ASSERT_TRUE(plugin.startProcessing(48000.0, 512));

            // One real block per round shows that the reopened binary still processes, not just
            // that it loads.
            Block block{sine(2, 512, 440.0, 48000.0), unwritten(2, 512)};
            EXPECT_EQ(processBlock(*plugin.processor, block), sb::kResultOk);
            EXPECT_TRUE(allFinite(block.outputs));
        }

        // This explicitly closes the module before the next round reopens it. Otherwise the reopen
        // would overlap with the old handle.
        module.reset();
    }
}

//==================================================================================================
class Vst3Factory : public Vst3Host
{
};

TEST_F(Vst3Factory, DescribesTheVendor)
{
    sb::PFactoryInfo info{};
    // An ASSERT is used here because the fields read below are only meaningful when the call
    // succeeds.
    ASSERT_EQ(factory().getFactoryInfo(&info), sb::kResultOk);

    EXPECT_EQ(toString(info.vendor), vendorName);
    EXPECT_EQ(toString(info.url), vendorUrl);
    EXPECT_EQ(toString(info.email), vendorEmail);
    // Exact equality, so any other factory flag set alongside kUnicode also fails the test.
    EXPECT_EQ(info.flags, sb::PFactoryInfo::kUnicode);
}

TEST_F(Vst3Factory, ListsTheEffectAndItsController)
{
    // Exactly two classes. Newer framework versions add a third, "Plugin Compatibility Class";
    // the framework version this product is built with has no such class.
    EXPECT_EQ(factory().countClasses(), 2);
}

TEST_F(Vst3Factory, DescribesEachClassInAllThreeForms)
{
    // One row per factory index, with the category and ID that index must report.
    struct Expected
    {
        sb::int32 index;
        const char* category;
        ClassIdWords id;
    };

    const Expected classes[] = {
        {0, kVstAudioEffectClass, componentClassId},
        {1, kVstComponentControllerClass, controllerClassId},
    };

    // FUnknownPtr queries the factory for the newer interfaces. A factory that lacks them gives
    // null, which the ASSERTs catch before any use.
    sb::FUnknownPtr<sb::IPluginFactory2> factory2(&factory());
    sb::FUnknownPtr<sb::IPluginFactory3> factory3(&factory());
    ASSERT_NE(factory2, nullptr);
    ASSERT_NE(factory3, nullptr);

    for (const auto& expected : classes)
    {
        // Every field is checked in all three structures, so the three forms of the same class
        // must agree with each other.
        SCOPED_TRACE(std::string("class ") + std::to_string(expected.index) + ", " + expected.category);

        sb::PClassInfo info{};
        ASSERT_EQ(factory().getClassInfo(expected.index, &info), sb::kResultOk);
        EXPECT_EQ(describe(info.cid), describe(expected.id));
        EXPECT_EQ(info.cardinality, sb::PClassInfo::kManyInstances);
        EXPECT_EQ(toString(info.category), expected.category);
        // The narrow-string structures are compared with toString and the Unicode ones with
        // toUtf8, so the product name must read the same in both encodings.
        EXPECT_EQ(toString(info.name), productName);

        sb::PClassInfo2 info2{};
        ASSERT_EQ(factory2->getClassInfo2(expected.index, &info2), sb::kResultOk);
        EXPECT_EQ(describe(info2.cid), describe(expected.id));
        EXPECT_EQ(info2.cardinality, sb::PClassInfo::kManyInstances);
        EXPECT_EQ(toString(info2.category), expected.category);
        EXPECT_EQ(toString(info2.name), productName);
        EXPECT_EQ(info2.classFlags, 0u);
        EXPECT_EQ(toString(info2.subCategories), subCategories);
        EXPECT_EQ(toString(info2.vendor), vendorName);
        EXPECT_EQ(toString(info2.version), versionString);
        // The SDK version the plug-in was built against: the SDK copy these headers come from.
        EXPECT_EQ(toString(info2.sdkVersion), kVstVersionString);

        sb::PClassInfoW infoW{};
        ASSERT_EQ(factory3->getClassInfoUnicode(expected.index, &infoW), sb::kResultOk);
        EXPECT_EQ(describe(infoW.cid), describe(expected.id));
        EXPECT_EQ(infoW.cardinality, sb::PClassInfo::kManyInstances);
        EXPECT_EQ(toString(infoW.category), expected.category);
        EXPECT_EQ(toUtf8(infoW.name), productName);
        EXPECT_EQ(infoW.classFlags, 0u);
        EXPECT_EQ(toString(infoW.subCategories), subCategories);
        EXPECT_EQ(toUtf8(infoW.vendor), vendorName);
        EXPECT_EQ(toUtf8(infoW.version), versionString);
        EXPECT_EQ(toUtf8(infoW.sdkVersion), kVstVersionString);
    }
}

TEST_F(Vst3Factory, AcceptsTheHostContext)
{
    sb::FUnknownPtr<sb::IPluginFactory3> factory3(&factory());
    ASSERT_NE(factory3, nullptr);

    // owned takes over the reference returned by new, so the host object is released at the end of
    // the test.
    auto host = sb::owned(new HostApplication());
    EXPECT_EQ(factory3->setHostContext(host), sb::kResultTrue);

    // The instance is created after setHostContext, which checks that a factory holding a host
    // context still produces a working instance.
    PluginInstance plugin(factory());
    EXPECT_TRUE(usable(plugin));
}

TEST_F(Vst3Factory, CreatesEachClassOnlyAsWhatItIs)
{
    // Routed through TUID bytes and back for the same reason as describe: both the expected and
    // the actual IDs go through the platform's conversion.
    const auto uid = [](const ClassIdWords& id)
    {
        sb::TUID bytes;
        sb::FUID(id.words[0], id.words[1], id.words[2], id.words[3]).toTUID(bytes);
        return sb::FUID::fromTUID(bytes);
    };

    struct Case
    {
        const char* what;
        sb::FUID classId;
        sb::FUID interfaceId;
        bool created;
    };

    // Each row pairs a class with an interface. Only the combinations a class really implements
    // may succeed, and an unknown class ID must fail for any interface.
    const Case cases[] = {
        {"component as IComponent", uid(componentClassId), sb::FUID::fromTUID(vst::IComponent::iid), true},
        {"component as IAudioProcessor", uid(componentClassId), sb::FUID::fromTUID(vst::IAudioProcessor::iid),
         true},
        // Not a single-component effect: the component is no controller.
        {"component as IEditController", uid(componentClassId), sb::FUID::fromTUID(vst::IEditController::iid),
         false},
        {"controller as IEditController", uid(controllerClassId),
         sb::FUID::fromTUID(vst::IEditController::iid), true},
        {"controller as IComponent", uid(controllerClassId), sb::FUID::fromTUID(vst::IComponent::iid), false},
        {"an unknown class", sb::FUID(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF),
         sb::FUID::fromTUID(vst::IComponent::iid), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);

        sb::TUID classId, interfaceId;
        c.classId.toTUID(classId);
        c.interfaceId.toTUID(interfaceId);

        // Starting from null lets the test see whether a failed createInstance still wrote an
        // object pointer.
        void* object = nullptr;
        const auto result = factory().createInstance(classId, interfaceId, &object);

        if (c.created)
        {
            EXPECT_EQ(result, sb::kResultOk);
            ASSERT_NE(object, nullptr);
        }
        else
        {
            // Any result other than kResultOk counts as refusal, since the plug-in may use more
            // than one error code.
            EXPECT_NE(result, sb::kResultOk);
            EXPECT_EQ(object, nullptr);
        }

        // A created object comes with a reference that the caller owns, so it is released here to
        // avoid leaking it while the module stays open.
        if (object != nullptr)
            static_cast<sb::FUnknown*>(object)->release();
    }
}

//==================================================================================================
class Vst3Component : public Vst3Host
{
};

TEST_F(Vst3Component, NamesTheControllerClass)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));

    sb::TUID named{};
    // The component must name the controller class, and the checks below require this to match
    // both factory index 1 and the fixed controller ID.
    ASSERT_EQ(plugin->component->getControllerClassId(named), sb::kResultOk);

    sb::PClassInfo second{};
    ASSERT_EQ(factory().getClassInfo(1, &second), sb::kResultOk);
    EXPECT_EQ(describe(named), describe(second.cid));
    EXPECT_EQ(describe(named), describe(controllerClassId));
}

TEST_F(Vst3Component, HasOneStereoAudioBusEachWayAndNoEventBuses)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    auto& component = *plugin->component;

    struct Expected
    {
        vst::BusDirection direction;
        const char* name;
    };

    // The same set of checks runs once for the input side and once for the output side.
    for (const auto& expected : {Expected{vst::kInput, "Input"}, Expected{vst::kOutput, "Output"}})
    {
        SCOPED_TRACE(expected.name);

        ASSERT_EQ(component.getBusCount(vst::kAudio, expected.direction), 1);

        vst::BusInfo info{};
        ASSERT_EQ(component.getBusInfo(vst::kAudio, expected.direction, 0, info), sb::kResultTrue);
        EXPECT_EQ(info.mediaType, vst::kAudio);
        EXPECT_EQ(info.direction, expected.direction);
        EXPECT_EQ(info.channelCount, 2);
        EXPECT_EQ(toUtf8(info.name), expected.name);
        EXPECT_EQ(info.busType, vst::kMain);
        // Only the kDefaultActive bit is compared. Other bus flags may be set without failing the
        // test.
        EXPECT_EQ(info.flags & vst::BusInfo::kDefaultActive,
                  static_cast<sb::uint32>(vst::BusInfo::kDefaultActive));

        vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ(plugin->processor->getBusArrangement(expected.direction, 0, arrangement), sb::kResultTrue);
        EXPECT_EQ(arrangement, vst::SpeakerArr::kStereo);

        // A count of zero event buses in each direction means the effect takes no MIDI or other
        // event input and produces no event output.
        EXPECT_EQ(component.getBusCount(vst::kEvent, expected.direction), 0);
    }
}

TEST_F(Vst3Component, AcceptsMatchingMonoOrStereoArrangementsOnly)
{
    struct Case
    {
        const char* what;
        vst::SpeakerArrangement input, output;
        bool accepted;
    };

    const Case cases[] = {
        {"stereo to stereo", vst::SpeakerArr::kStereo, vst::SpeakerArr::kStereo, true},
        {"mono to mono", vst::SpeakerArr::kMono, vst::SpeakerArr::kMono, true},
        {"mono to stereo", vst::SpeakerArr::kMono, vst::SpeakerArr::kStereo, false},
        {"stereo to mono", vst::SpeakerArr::kStereo, vst::SpeakerArr::kMono, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);

        // Each case gets a fresh instance, so a refused arrangement cannot leave behind state that
        // a later case would then observe.
        auto plugin = newInstance();
        ASSERT_TRUE(usable(*plugin));

        auto input = c.input;
        auto output = c.output;
        const auto result = plugin->processor->setBusArrangements(&input, 1, &output, 1);
        // Refusal must be reported as kResultFalse exactly, not as another error code.
        EXPECT_EQ(result, c.accepted ? sb::kResultTrue : sb::kResultFalse);

        // After an accepted call, reading the arrangements back shows the plug-in actually adopted
        // them rather than only answering true.
        if (c.accepted)
        {
            vst::SpeakerArrangement in = 0, out = 0;
            ASSERT_EQ(plugin->processor->getBusArrangement(vst::kInput, 0, in), sb::kResultTrue);
            ASSERT_EQ(plugin->processor->getBusArrangement(vst::kOutput, 0, out), sb::kResultTrue);
            EXPECT_EQ(in, c.input);
            EXPECT_EQ(out, c.output);
        }
    }
}

TEST_F(Vst3Component, Processes32BitSamplesOnly)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));

    struct Case
    {
        const char* what;
        sb::int32 sampleSize;
        bool supported;
    };

    // Both cases run on the same instance, so the 64-bit refusal comes right after a successful
    // 32-bit setup on the same object.
    for (const auto& c : {Case{"32-bit", vst::kSample32, true}, Case{"64-bit", vst::kSample64, false}})
    {
        SCOPED_TRACE(c.what);
        const auto expected = c.supported ? sb::kResultTrue : sb::kResultFalse;

        EXPECT_EQ(plugin->processor->canProcessSampleSize(c.sampleSize), expected);

        // setupProcessing agrees with what canProcessSampleSize promised.
        vst::ProcessSetup setup{vst::kRealtime, c.sampleSize, 512, 48000.0};
        EXPECT_EQ(plugin->processor->setupProcessing(setup), expected);
    }
}

TEST_F(Vst3Component, ReportsAStableLatencyOnceActive)
{
    // Hosts read the latency after activation and delay the other tracks by it: 4 samples while the
    // plug-in oversamples, none from 176.4 kHz up. It stays the same while audio runs.
    for (const auto& [sampleRate, expected] :
         {std::pair{44100.0, 4u}, {48000.0, 4u}, {96000.0, 4u}, {192000.0, 0u}})
    {
        SCOPED_TRACE("at " + std::to_string(sampleRate) + " Hz");

        auto plugin = newInstance();
        ASSERT_TRUE(usable(*plugin));
        // startProcessing activates the instance at the given rate. The latency is only read after
        // that, as the existing comment describes for hosts.
        ASSERT_TRUE(plugin->startProcessing(sampleRate, 512));

        const auto latency = plugin->processor->getLatencySamples();
        // RecordProperty adds the value to the test's XML report, so the measured latency is kept
        // for every rate even when the check passes.
        RecordProperty("latency_at_" + std::to_string(static_cast<int>(sampleRate)),
                       static_cast<int>(latency));
        EXPECT_EQ(latency, expected);

        // Four blocks of audio run before the second reading, so a latency that only settles once
        // processing has started would show up as a mismatch.
        for (int i = 0; i < 4; ++i)
        {
            Block block{sine(2, 512, 1000.0, sampleRate), unwritten(2, 512)};
            ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
        }

        EXPECT_EQ(plugin->processor->getLatencySamples(), latency);
    }
}

TEST_F(Vst3Component, HasNoTail)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));

    EXPECT_EQ(plugin->processor->getTailSamples(), vst::kNoTail);
}

//==================================================================================================
class Vst3Controller : public Vst3Host
{
};

TEST_F(Vst3Controller, ExportsGainThenBypass)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    auto& controller = *plugin->controller;

    // The count is asserted first because the loop below fetches exactly two indices.
    ASSERT_EQ(controller.getParameterCount(), 2);

    struct Expected
    {
        const char* title;
        vst::ParamID id;
        double defaultValue;
        sb::int32 flags;
        std::optional<sb::int32> stepCount;
    };

    // The order here is the required export order: index 0 is the gain and index 1 is the bypass.
    const Expected parameters[] = {
        {"Gain", gainId, 0.5, vst::ParameterInfo::kCanAutomate, 100},
        {"Bypass", bypassId, 0.0, vst::ParameterInfo::kCanAutomate | vst::ParameterInfo::kIsBypass,
         std::nullopt},
    };

    for (sb::int32 index = 0; index < 2; ++index)
    {
        const auto& expected = parameters[index];
        SCOPED_TRACE(std::string("parameter ") + std::to_string(index) + ", " + expected.title);

        vst::ParameterInfo info{};
        ASSERT_EQ(controller.getParameterInfo(index, info), sb::kResultTrue);
        EXPECT_EQ(toUtf8(info.title), expected.title);
        EXPECT_EQ(info.id, expected.id);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, expected.defaultValue);
        EXPECT_EQ(info.flags, expected.flags);
        if (expected.stepCount)
        {
            // The gain moves in steps of 0.01, which makes 100 steps. The framework version in
            // use exports steps for discrete parameters only and calls the gain continuous (0);
            // anything else is wrong.
            EXPECT_TRUE(info.stepCount == *expected.stepCount || info.stepCount == 0)
                << "step count " << info.stepCount;
        }

        // The controller's current value must equal the advertised default on a fresh instance.
        EXPECT_DOUBLE_EQ(controller.getParamNormalized(expected.id), expected.defaultValue);
    }
}

TEST_F(Vst3Controller, HasOneFactoryProgramListAndNoProgramParameter)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));

    sb::FUnknownPtr<vst::IUnitInfo> units(plugin->controller);
    ASSERT_NE(units, nullptr) << "the controller does not offer IUnitInfo";

    ASSERT_EQ(units->getProgramListCount(), 1);

    vst::ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), sb::kResultTrue);
    EXPECT_EQ(toUtf8(list.name), "Factory Presets");
    EXPECT_EQ(list.programCount, 1);

    vst::String128 programName;
    // The buffer is filled with '?' beforehand, so an empty name proves the plug-in wrote a
    // terminator rather than leaving the buffer as it was.
    std::fill(std::begin(programName), std::end(programName), u'?');
    ASSERT_EQ(units->getProgramName(list.id, 0, programName), sb::kResultTrue);
    EXPECT_EQ(toUtf8(programName), "");

    vst::UnitInfo root{};
    // Unit index 0 must be the root unit, and it must point at the one program list.
    ASSERT_EQ(units->getUnitInfo(0, root), sb::kResultTrue);
    EXPECT_EQ(root.id, vst::kRootUnitId);
    EXPECT_EQ(root.programListId, list.id);

    // The program is not a parameter a host could automate.
    for (sb::int32 i = 0; i < plugin->controller->getParameterCount(); ++i)
    {
        vst::ParameterInfo info{};
        ASSERT_EQ(plugin->controller->getParameterInfo(i, info), sb::kResultTrue);
        EXPECT_EQ(info.flags & vst::ParameterInfo::kIsProgramChange, 0) << toUtf8(info.title);
        // Besides the flag, the list ID must not also be used as a parameter ID, since the two
        // could then be confused.
        EXPECT_NE(info.id, static_cast<vst::ParamID>(list.id)) << toUtf8(info.title);
    }
}

TEST_F(Vst3Controller, WorksWhenTheHostRelaysMessages)
{
    // Hosts that keep the two halves apart connect each to a proxy; the halves then find each
    // other through messages the host creates and relays.
    auto plugin = newInstance(PluginInstance::Connection::throughHostProxies);
    ASSERT_TRUE(usable(*plugin));

    // If no message IDs were forwarded, the two halves never exchanged anything through the
    // proxies.
    const auto relayed = plugin->toComponent->forwardedMessageIds();
    EXPECT_FALSE(relayed.empty()) << "nothing was sent from the controller to the component";
    // The host must have created messages, which shows the plug-in asked the host to allocate them
    // instead of making its own.
    EXPECT_GT(plugin->host->messagesCreated(), 0);

    EXPECT_EQ(plugin->controller->getParameterCount(), 2);

    // An edit on the controller side reaches what the component stores.
    ASSERT_EQ(plugin->controller->setParamNormalized(gainId, 0.25), sb::kResultTrue);

    std::string problem;
    // Here the edit is read from the saved state rather than from the controller, so this shows
    // the value crossed over to the component side.
    const auto parts = splitState(plugin->saveState(), problem);
    ASSERT_TRUE(parts) << problem;
    const auto xml = xmlInEnvelope(parts->processorPart, problem);
    ASSERT_TRUE(xml) << problem;
    const auto gain = gainInXml(*xml);
    ASSERT_TRUE(gain) << *xml;
    EXPECT_NEAR(*gain, 0.25, 1e-6);
}

//==================================================================================================
class Vst3Processing : public Vst3Host
{
};

TEST_F(Vst3Processing, WritesFiniteAudioForEveryBlockShape)
{
    struct Case
    {
        const char* what;
        int numSamples;
        bool inPlace;
    };

    const Case cases[] = {
        {"a full block", 512, false},
        {"a short block", 100, false},
        {"a single sample", 1, false},
        {"a full block in place", 512, true},
    };

    // One instance serves all the cases in order, so a short or single-sample block follows a full
    // one on the same running processor.
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);

        Block block{sine(2, c.numSamples, 1000.0, 48000.0), unwritten(2, c.numSamples)};
        block.inPlace = c.inPlace;
        ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
        // In place, the plug-in writes into the input buffers, so those are the ones that must be
        // finite.
        EXPECT_TRUE(allFinite(block.inPlace ? block.inputs : block.outputs));
    }
}

// At the default Gain the bundle's output is the signal chain's, sample for sample; with the host's bypass
// it is the input exactly.
TEST_F(Vst3Processing, ProcessesAudioThroughTheSignalChain)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));
    // The reference chain is prepared at the same rate and fed the same blocks in the same order,
    // so its state tracks the plug-in's block by block.
    ombrel::SaturatorChain chain;
    chain.prepare(48000.0);

    for (int i = 0; i < 20; ++i)
    {
        auto input = sine(2, 512, 220.0, 48000.0, i * 512);
        Block block{input, unwritten(2, 512)};
        ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
        {
            // The reference runs with denormals flushed to zero, so the exact equality below does
            // not depend on how tiny values are handled.
            const ombrel::ScopedFlushToZero ftz;
            float* channels[2] = {input[0].data(), input[1].data()};
            // Processes `input` in place at the 0.5 setting, turning it into the expected output
            // for this block.
            chain.process(0.5f, channels, 2, 512);
        }
        // A float-exact comparison of whole vectors: any difference in any sample fails the block.
        ASSERT_EQ(block.outputs, input) << "block " << i;
    }

    auto changes = sb::owned(new ParameterChanges());
    // The bypass is sent once, with the first bypassed block. The following block carries no
    // change and so relies on the bypass staying set.
    changes->set(bypassId, 1.0);
    const auto input = sine(2, 512, 220.0, 48000.0);
    Block bypassed{input, unwritten(2, 512), changes};
    ASSERT_EQ(processBlock(*plugin->processor, bypassed), sb::kResultOk);
    Block next{input, unwritten(2, 512)};
    ASSERT_EQ(processBlock(*plugin->processor, next), sb::kResultOk);
    // Only the block after the change is compared. The block that carries the change itself is not
    // checked for equality.
    EXPECT_EQ(next.outputs, input) << "bypassed blocks pass the input through unchanged";
}

TEST_F(Vst3Processing, ProcessesMonoAfterAMonoArrangement)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));

    // The arrangements are set before startProcessing. Set the other way round, activation would
    // run with the default stereo layout.
    auto mono = vst::SpeakerArr::kMono;
    auto monoOut = vst::SpeakerArr::kMono;
    ASSERT_EQ(plugin->processor->setBusArrangements(&mono, 1, &monoOut, 1), sb::kResultTrue);
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));

    // One input channel and one output channel to match the mono buses. A stereo block here would
    // not fit the arrangement.
    Block block{sine(1, 512, 1000.0, 48000.0), unwritten(1, 512)};
    ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
    EXPECT_TRUE(allFinite(block.outputs));
}

TEST_F(Vst3Processing, KeepsWritingAudioWhileBypassed)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));

    auto changes = sb::owned(new ParameterChanges());
    changes->set(bypassId, 1.0);

    Block block{sine(2, 512, 1000.0, 48000.0), unwritten(2, 512), changes};
    ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
    // With bypass on, the outputs must still be written, since they start out as NaN.
    EXPECT_TRUE(allFinite(block.outputs));
}

TEST_F(Vst3Processing, TakesParameterChangesWithoutAudio)
{
    // Hosts flush parameter changes with a call that carries no audio at all.
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));
    ASSERT_TRUE(plugin->startProcessing(48000.0, 512));

    auto changes = sb::owned(new ParameterChanges());
    changes->set(gainId, 0.31);
    changes->set(bypassId, 1.0);

    // Empty inputs and outputs with only the changes attached form the flush call the existing
    // comment describes.
    Block flush{{}, {}, changes};
    ASSERT_EQ(processBlock(*plugin->processor, flush), sb::kResultOk);

    std::string problem;
    const auto parts = splitState(plugin->saveState(), problem);
    ASSERT_TRUE(parts) << problem;

    const auto xml = xmlInEnvelope(parts->processorPart, problem);
    ASSERT_TRUE(xml) << problem;
    const auto gain = gainInXml(*xml);
    ASSERT_TRUE(gain) << *xml;
    EXPECT_NEAR(*gain, 0.31, 1e-6);

    // The bypass is not in the processor part. It is read from the private record in the state's
    // trailer.
    auto record = parseValueTree(parts->privateRecord, problem);
    ASSERT_TRUE(record) << problem;
    // Indexing the map adds an empty entry if "Bypass" is missing. The default variant then holds
    // false, so that case fails here too.
    EXPECT_EQ(record->properties["Bypass"], ValueTreeRecord::Value{true});
}

//==================================================================================================
class Vst3State : public Vst3Host
{
};

TEST_F(Vst3State, EndsInTheFrameworkTrailer)
{
    auto plugin = newInstance();
    ASSERT_TRUE(usable(*plugin));

    const auto state = plugin->saveState();
    std::string problem;
    const auto parts = splitState(state, problem);
    ASSERT_TRUE(parts) << problem;

    // splitState reports the eight bytes in front of the private record. This test requires them
    // to be zero.
    EXPECT_EQ(parts->placeholder, 0u) << "the eight bytes before the record are not the zero placeholder";

    auto record = parseValueTree(parts->privateRecord, problem);
    ASSERT_TRUE(record) << problem;
    EXPECT_EQ(record->type, "JUCEPrivateData");
    // Exactly one property, so any extra data stored in the private record breaks this test.
    ASSERT_EQ(record->properties.size(), 1u);
    EXPECT_EQ(record->properties["Bypass"], ValueTreeRecord::Value{false});

    const auto xml = xmlInEnvelope(parts->processorPart, problem);
    ASSERT_TRUE(xml) << problem;
    // The opening PARAMETERS tag must carry the product's version string verbatim.
    EXPECT_NE(xml->find(std::string("<PARAMETERS version=\"") + versionString + "\">"), std::string::npos)
        << *xml;
    const auto gain = gainInXml(*xml);
    ASSERT_TRUE(gain) << *xml;
    // A fresh instance stores its gain default, which is 0.5 like the normalized default the
    // controller reports.
    EXPECT_DOUBLE_EQ(*gain, 0.5);
}

TEST_F(Vst3State, RoundTripsGainAndBypassThroughAFreshInstance)
{
    struct Case
    {
        double gain;
        bool bypassed;
    };

    // The cases cover both bypass states at a middle gain, plus both ends of the gain range.
    for (const auto& c : {Case{0.73, true}, Case{0.73, false}, Case{0.0, true}, Case{1.0, false}})
    {
        SCOPED_TRACE("gain " + std::to_string(c.gain) + (c.bypassed ? ", bypassed" : ", not bypassed"));

        // The values reach the processor the way automation does: as parameter changes with audio.
        Bytes saved;
        {
            // The source lives only inside these braces and is destroyed before the fresh instance
            // is created, so nothing can pass between them except the saved bytes.
            auto source = newInstance();
            ASSERT_TRUE(usable(*source));
            ASSERT_TRUE(source->startProcessing(48000.0, 512));

            auto changes = sb::owned(new ParameterChanges());
            changes->set(gainId, c.gain);
            changes->set(bypassId, c.bypassed ? 1.0 : 0.0);

            Block block{sine(2, 512, 1000.0, 48000.0), unwritten(2, 512), changes};
            ASSERT_EQ(processBlock(*source->processor, block), sb::kResultOk);
            // Processing is stopped before saving, which is the order a host follows when it
            // deactivates and then stores a project.
            source->stopProcessing();

            saved = source->saveState();
        }

        std::string problem;
        // The saved bytes are first checked for the stored values, so a wrong value can be told
        // apart from a failed restore.
        const auto parts = splitState(saved, problem);
        ASSERT_TRUE(parts) << problem;
        auto record = parseValueTree(parts->privateRecord, problem);
        ASSERT_TRUE(record) << problem;
        EXPECT_EQ(record->properties["Bypass"], ValueTreeRecord::Value{c.bypassed});
        const auto xml = xmlInEnvelope(parts->processorPart, problem);
        ASSERT_TRUE(xml) << problem;
        const auto storedGain = gainInXml(*xml);
        ASSERT_TRUE(storedGain) << *xml;
        EXPECT_NEAR(*storedGain, c.gain, 1e-6);

        auto restored = newInstance();
        ASSERT_TRUE(usable(*restored));
        ASSERT_TRUE(restored->loadState(saved));

        EXPECT_NEAR(restored->controller->getParamNormalized(gainId), c.gain, 1e-6);
        // The bypass is compared exactly, since a toggle's normalized value can only be 0 or 1.
        EXPECT_EQ(restored->controller->getParamNormalized(bypassId), c.bypassed ? 1.0 : 0.0);

        // Saving again gives back the same bytes.
        EXPECT_EQ(restored->saveState(), saved);
    }
}

TEST_F(Vst3State, RestoresStatesWrittenByHand)
{
    struct Case
    {
        const char* what;
        Bytes state;
        double gain;
        bool bypassed;
    };

    // Each hand-built state leaves out part of the full layout. A part that is missing must leave
    // its setting at the default: gain 0.5 or bypass off.
    const Case cases[] = {
        {"only the framework's pieces, bypassed", withTrailer({}, privateRecordWithBypass(true)), 0.5, true},
        {"only the framework's pieces, not bypassed", withTrailer({}, privateRecordWithBypass(false)), 0.5,
         false},
        {"only the processor part", binaryXmlEnvelope(parametersXml("0.73")), 0.73, false},
        {"both parts", withTrailer(binaryXmlEnvelope(parametersXml("0.25")), privateRecordWithBypass(true)),
         0.25, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);

        auto plugin = newInstance();
        ASSERT_TRUE(usable(*plugin));
        ASSERT_TRUE(plugin->loadState(c.state));

        EXPECT_NEAR(plugin->controller->getParamNormalized(gainId), c.gain, 1e-6);
        EXPECT_EQ(plugin->controller->getParamNormalized(bypassId), c.bypassed ? 1.0 : 0.0);
    }
}

TEST_F(Vst3State, RestoresFromStreamsThatDoNotKnowTheirSize)
{
    const auto state = withTrailer(binaryXmlEnvelope(parametersXml("0.73")), privateRecordWithBypass(true));

    // With Size::unknown the stream does not report its length. The state must still load, so the
    // plug-in has to read until the stream runs out rather than rely on a stated size.
    for (const auto size : {MemoryStream::Size::known, MemoryStream::Size::unknown})
    {
        SCOPED_TRACE(size == MemoryStream::Size::known ? "stream with a size" : "stream without a size");

        auto plugin = newInstance();
        ASSERT_TRUE(usable(*plugin));
        ASSERT_TRUE(plugin->loadState(state, size));

        EXPECT_NEAR(plugin->controller->getParamNormalized(gainId), 0.73, 1e-6);
        EXPECT_EQ(plugin->controller->getParamNormalized(bypassId), 1.0);
    }
}

// What a host may hand back from a damaged project leaves the settings in force and the plug-in working.
// The stored-state fuzzer (Linux: its cases run in forked children) tries thousands of such blocks; these
// few run in process wherever the host runs, the Windows build under Wine included.
TEST_F(Vst3State, KeepsItsSettingsWhenHandedADamagedState)
{
    // The settings in force before each damaged load: gain 0.73 with bypass on. They differ from
    // otherSettings in both values, so a partial load of the truncated copy would show.
    const auto settings =
        withTrailer(binaryXmlEnvelope(parametersXml("0.73")), privateRecordWithBypass(true));
    const auto otherSettings =
        withTrailer(binaryXmlEnvelope(parametersXml("0.25")), privateRecordWithBypass(false));

    // Fixed-seed pseudo-random bytes. The same 64 bytes are produced on every run, so a failure
    // can be reproduced.
    Bytes noise(64);
    std::uint32_t seed = 1;
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);

    // ff ff ff 7f, four zero bytes and the identifier: a record of 2^31 - 1 bytes before the block's start.
    Bytes hugeRecord{0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
    // The identifier from the stored-state layout is appended after the eight size bytes, so the
    // block looks like a private record whose size is impossibly large.
    hugeRecord = hugeRecord + Bytes(privateDataMagic, privateDataMagic + magicLength);

    struct Case
    {
        const char* what;
        Bytes state;
    };

    // Each case damages a different level: the whole block, the size fields, the cut-off length,
    // the XML's contents, the gain's text and the envelope's stated length.
    const Case cases[] = {
        {"no bytes at all", {}},
        {"64 random bytes", noise},
        {"23 bytes claiming a record of 2^31 - 1 bytes", hugeRecord},
        {"another state cut short by 10 bytes", Bytes(otherSettings.begin(), otherSettings.end() - 10)},
        {"another plug-in's XML", binaryXmlEnvelope("<STATE><PARAM id=\"Drive\" value=\"0.1\"/></STATE>")},
        {"a Gain that is not a number", binaryXmlEnvelope(parametersXml("loud"))},
        {"an envelope claiming a megabyte of text", binaryXmlEnvelope(parametersXml("0.25"), 1u << 20)},
    };

    for (const auto& c : cases)
    {
        // The trace also shows the first bytes of the state, which identifies the failing block
        // without rerunning it.
        SCOPED_TRACE(std::string(c.what) + ", " + hexPreview(c.state));

        auto plugin = newInstance();
        ASSERT_TRUE(usable(*plugin));
        // Every case starts from the same good settings on a fresh instance, so one case's damage
        // cannot carry over to the next.
        ASSERT_TRUE(plugin->loadState(settings));

        // The host's sequence; whether setState calls the block refused is the plug-in's business.
        auto stream = sb::owned(new MemoryStream(MemoryStream::Size::known, c.state));
        plugin->component->setState(stream);
        // The component's read has moved the position, so the stream is rewound before the
        // controller reads the same bytes from the start.
        stream->seek(0, sb::IBStream::kIBSeekSet, nullptr);
        plugin->controller->setComponentState(stream);

        // The controller must still report the earlier settings, whatever it made of the damaged
        // block.
        EXPECT_NEAR(plugin->controller->getParamNormalized(gainId), 0.73, 1e-6);
        EXPECT_EQ(plugin->controller->getParamNormalized(bypassId), 1.0);

        // Activating and processing after the damaged load checks that the plug-in still runs and
        // writes finite audio, not just that its settings survived.
        ASSERT_TRUE(plugin->startProcessing(48000.0, 512));
        Block block{sine(2, 512, 1000.0, 48000.0), unwritten(2, 512)};
        ASSERT_EQ(processBlock(*plugin->processor, block), sb::kResultOk);
        EXPECT_TRUE(allFinite(block.outputs));
    }
}
