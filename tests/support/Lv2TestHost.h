#pragma once

// A small LV2 host on lilv's C API: it loads one bundle, instantiates the plug-in with the features
// hosts usually give (URID mapping, options with the block length, bounded block length) or with none
// at all, connects every port to a buffer of the right kind and runs blocks. It can send patch:Get and
// patch:Set messages on the plug-in's atom input and reads the patch:Set messages it answers with. Stored
// state goes to the plug-in's state interface either property by property, exactly as given (the way a host
// hands back what it saved), or as a Turtle document that lilv parses first (the way the framework's own LV2
// hosting restores a state). The tests load Ombrel's bundle with it; the benchmark also a peer's.

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::lv2host
{
// The bundle folder a plug-in binary lies in.
std::string bundleOf(const std::string& binary);

class UridMap
{
public:
    UridMap();

    LV2_URID map(const std::string& uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map mapFeatureData{};
    LV2_URID_Unmap unmapFeatureData{};

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris; // uris[id - 1]
};

// One property as a state holds it: key, value bytes, value type and flags, all as URIs.
struct StateProperty
{
    std::string key;
    std::vector<std::uint8_t> value;
    std::string type;
    std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
};

class Plugin
{
public:
    // Returns null and explains why in `error` when the bundle or the plug-in cannot be used.
    // Without features the plug-in gets no URID map, no options and no block-length bound, as from the
    // simplest hosts; maxBlockSize is then only what this host runs at most.
    static std::unique_ptr<Plugin> load(const std::string& bundleDirectory, const std::string& pluginUri,
                                        double sampleRate, int maxBlockSize, std::string& error,
                                        bool withFeatures = true);
    ~Plugin();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Hands the properties to the plug-in's restore(); a key it asks for that is not among them
    // is reported missing. Returns what restore() answered (LV2_STATE_ERR_NO_FEATURE when the plug-in
    // has no state interface).
    LV2_State_Status restore(const std::vector<StateProperty>& properties);
    // Parses a Turtle state with lilv and restores it. False when lilv could not parse it.
    bool restoreTurtle(const std::string& turtle);
    // What the plug-in's save() stores, and its answer.
    LV2_State_Status save(std::vector<StateProperty>& stored);

    // Runs one block of a sine on every audio input; empty when every output sample is finite,
    // otherwise what went wrong.
    std::string runBlock(int numSamples);

    // Runs one block of the given audio: one input per audio input port, one output per audio output port,
    // in port order (at most the block length announced at load).
    void run(const float* const* inputs, float* const* outputs, int numSamples);
    int audioInputs() const;
    int audioOutputs() const;
    // Sets the input control port with this symbol; false when there is none.
    bool setControl(const std::string& symbol, float value);
    // The value of the control port with this symbol (NaN when there is none).
    float control(const std::string& symbol) const;

    // A message for the plug-in's atom input, sent at the start of the next run: patch:Get of one
    // property, or of every property when propertyUri is empty; patch:Set of a float property.
    void sendPatchGet(const std::string& propertyUri);
    void sendPatchSet(const std::string& propertyUri, float value);

    // The patch:Set messages the plug-in wrote during the last run, in order.
    struct PatchSet
    {
        std::string property;
        float value;
    };
    const std::vector<PatchSet>& patchSets() const { return received; }

    UridMap& urids() { return *uridMap; }

    // Raw access, for the input fuzzer.
    // The atom input of the next run holds exactly these bytes (a whole atom sequence, header included)
    // instead of the pending messages. Both atom ports' buffers end where a page that cannot be read or
    // written begins, so a plug-in reading past its input or writing past its output faults.
    void setAtomInput(std::vector<std::uint8_t> sequence);
    // The room the plug-in gets on its atom output in each run, header included (64 KiB by default).
    void setAtomOutputCapacity(std::uint32_t bytes);
    // Empty when the plug-in's atom output of the last run is a sequence that fits its buffer and whose
    // events are all whole; otherwise what is wrong with it.
    std::string checkAtomOutput() const;
    // Runs a block of any length, up to 1 << 20 samples, with no regard for the announced block length
    // (hosts without features announce none); the same check as runBlock.
    std::string runAnyBlock(int numSamples);
    void activate();
    void deactivate();
    // Connects the port with this symbol to nothing, as a host that leaves an optional port alone.
    bool disconnect(const std::string& symbol);

private:
    Plugin() = default;

    std::unique_ptr<UridMap> uridMap;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* stateInterface = nullptr;
    bool active = false;
    bool mapGiven = true;
    int maxBlock = 0;

    std::int32_t blockLengthOption = 0;
    float sampleRateOption = 0.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features;

    struct Port
    {
        enum class Kind
        {
            audio,
            control,
            atom,
            other
        } kind;
        bool input;
        std::vector<float> samples;              // audio
        float value = 0.0f;                      // control
        std::shared_ptr<std::uint8_t> atomPages; // atom sequence: mapped pages, the last one a guard
        std::uint8_t* atoms = nullptr;           // where the sequence starts, 8-byte aligned
        bool connected = true;
    };
    std::vector<Port> ports;

    struct Message
    {
        bool get;
        std::string property;
        float value;
    };
    std::vector<Message> pending;
    std::vector<PatchSet> received;
    std::optional<std::vector<std::uint8_t>> rawInput;
    std::uint32_t outputCapacity = 65536;

    void resetAtomPorts();
    void runInstance(int numSamples);
    void readPatchSets();
};

} // namespace ombrel::lv2host
