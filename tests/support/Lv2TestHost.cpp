/*
 * Hosts one LV2 plug-in through lilv for tests. load() finds the plug-in in a bundle, instantiates
 * it with or without the URID map, options and bounded-block-length features, and gives each port
 * a buffer by kind. Every run goes through runInstance(), which rebuilds the atom buffers from raw
 * input or from queued patch messages, reconnects each port (a disconnected one to null), runs the
 * instance and collects the patch:Set answers from the atom output. Atom buffers end where a
 * no-access page begins, so overruns fault. State goes through the plug-in's state interface, with
 * small handle structs pairing the shared UridMap with a property list.
 */
#include "tests/support/Lv2TestHost.h"

#include "tests/support/Signals.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ombrel::lv2host
{
std::string bundleOf(const std::string& binary)
{
    // Cuts at the last slash, so "/a/b/plugin.so" gives "/a/b"; with no slash find_last_of gives
    // npos and substr returns the whole string.
    return binary.substr(0, binary.find_last_of('/'));
}

UridMap::UridMap()
{
    // Both feature structs carry this object as their handle, so the UridMap must stay at one
    // address while the plug-in holds them; load() keeps it on the heap behind a unique_ptr.
    mapFeatureData.handle = this;
    // A null URI from the plug-in is mapped as the empty string instead of being dereferenced.
    mapFeatureData.map = [](LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*>(handle)->map(uri != nullptr ? uri : ""); };

    unmapFeatureData.handle = this;
    unmapFeatureData.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridMap*>(handle)->unmap(urid); };
}

LV2_URID UridMap::map(const std::string& uri)
{
    const auto found = ids.find(uri);
    if (found != ids.end())
        return found->second;

    // Each string sits behind its own unique_ptr, so the c_str() pointers that unmap() hands out
    // stay valid when the vector grows.
    uris.push_back(std::make_unique<std::string>(uri));
    // IDs are given in first-seen order starting at 1, so the first new URI gets 1 and the second
    // 2, and 0 is never issued.
    const auto id = static_cast<LV2_URID>(uris.size());
    ids.emplace(uri, id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid) const
{
    // 0 and IDs never issued give null; any other ID indexes one below itself, so 3 reads uris[2].
    if (urid == 0 || urid > uris.size())
        return nullptr;
    return uris[urid - 1]->c_str();
}

//==================================================================================================
namespace
{
// Lets std::unique_ptr own lilv nodes, so each temporary URI or string node is freed on every
// return path of load() and the symbol lookups.
struct NodeDeleter
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// What restore() asks for, answered from a list of properties.
struct RetrieveSource
{
    // Both members are references; the struct lives only for one restore() call.
    UridMap& urids;
    const std::vector<StateProperty>& properties;
};

// Maps each stored key URI and compares it with the requested URID, so a lookup can add new IDs to
// the shared map. The first property with a matching key wins, and later duplicates are never
// seen. The returned pointer points into the caller's vector and is valid only while that vector
// lives.
const void* retrieveProperty(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags)
{
    auto& source = *static_cast<RetrieveSource*>(handle);

    for (const auto& property : source.properties)
    {
        if (source.urids.map(property.key) != key)
            continue;

        if (size != nullptr)
            *size = property.value.size();
        if (type != nullptr)
            *type = source.urids.map(property.type);
        if (flags != nullptr)
            *flags = property.flags;
        // A property of no bytes still has an address, as a host's empty value would.
        static const std::uint8_t nothing = 0;
        return property.value.empty() ? &nothing : property.value.data();
    }

    // No match gives null, which the plug-in's restore() sees as a missing key.
    return nullptr;
}

// Handle given to save(); each property is appended to `stored` in the order the plug-in stores
// it.
struct StoreTarget
{
    UridMap& urids;
    std::vector<StateProperty>& stored;
};

LV2_State_Status storeProperty(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                               uint32_t type, uint32_t flags)
{
    auto& target = *static_cast<StoreTarget*>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // URIDs this map never issued, and 0, become empty strings rather than null.
    const char* keyUri = target.urids.unmap(key);
    const char* typeUri = target.urids.unmap(type);

    // The value bytes are copied, so the plug-in's buffer need not outlive the call; a size of 0
    // gives an empty vector.
    target.stored.push_back({keyUri != nullptr ? keyUri : "", std::vector<std::uint8_t>(bytes, bytes + size),
                             typeUri != nullptr ? typeUri : "", flags});
    // Every store is reported as a success.
    return LV2_STATE_SUCCESS;
}

// An atom port's buffer: `bytes` of mapped memory followed by a page that cannot be touched.
constexpr std::size_t atomBufferBytes = 1 << 18;

// Rounds `bytes` up to whole pages and adds one more; with 4096-byte pages, 262144 bytes is
// exactly 64 pages, so 65 are mapped and the last is made inaccessible. The deleter unmaps the
// whole span, guard included.
std::shared_ptr<std::uint8_t> guardedPages(std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto mapped = (bytes + page - 1) / page * page + page;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("mmap failed for an atom port's buffer");
    auto* base = static_cast<std::uint8_t*>(memory);
    ::mprotect(base + mapped - page, page, PROT_NONE);
    return {base, [mapped](std::uint8_t* start) { ::munmap(start, mapped); }};
}

// The last `bytes` (rounded up to 8) of the usable part of a port's buffer.
std::uint8_t* endOfBuffer(const std::shared_ptr<std::uint8_t>& pages, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto usable = (atomBufferBytes + page - 1) / page * page;
    // Uses the same rounding guardedPages applied to atomBufferBytes, so the result ends right at
    // the guard page. A request of 100 bytes rounds to 104 and starts 104 bytes before the guard;
    // since usable is a page multiple, the start stays 8-byte aligned. Requests larger than usable
    // clamp to the buffer's start.
    return pages.get() + usable - std::min(usable, (bytes + 7) / 8 * 8);
}

// Port values a Turtle state carries; this plug-in's inputs are only the host's own controls.
void setPortValue(const char*, void*, const void*, uint32_t, uint32_t)
{
}
} // namespace

// Every failure returns null with `error` set; the partly built host is destroyed then, and its
// destructor frees whichever of world and instance exist.
std::unique_ptr<Plugin> Plugin::load(const std::string& bundleDirectory, const std::string& pluginUri,
                                     double sampleRate, int maxBlockSize, std::string& error,
                                     bool withFeatures)
{
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<Plugin> host(new Plugin());
    host->uridMap = std::make_unique<UridMap>();
    host->maxBlock = maxBlockSize;
    auto& urids = *host->uridMap;

    host->world = lilv_world_new();
    if (host->world == nullptr)
    {
        error = "lilv_world_new failed";
        return nullptr;
    }

    // The trailing slash makes the file URI name the bundle directory.
    const auto directory = bundleDirectory.back() == '/' ? bundleDirectory : bundleDirectory + "/";
    const Node bundle{lilv_new_file_uri(host->world, nullptr, directory.c_str())};
    lilv_world_load_bundle(host->world, bundle.get());

    const Node uri{lilv_new_uri(host->world, pluginUri.c_str())};
    // The plug-in object belongs to the world and is freed with it.
    host->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(host->world), uri.get());
    if (host->plugin == nullptr)
    {
        error = "lilv finds no plug-in " + pluginUri + " in " + directory;
        return nullptr;
    }

    // Both the minimum and the maximum block length options below point at this one value.
    host->blockLengthOption = maxBlockSize;
    host->sampleRateOption = static_cast<float>(sampleRate);
    const auto intType = urids.map(LV2_ATOM__Int);
    // The entry with key 0 ends the list. The options hold pointers into this object, which is why
    // the host stays behind its unique_ptr.
    host->options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType,
         &host->blockLengthOption},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType,
         &host->blockLengthOption},
        {LV2_OPTIONS_INSTANCE, 0, urids.map("http://lv2plug.in/ns/lv2core#sampleRate"), sizeof(float),
         urids.map(LV2_ATOM__Float), &host->sampleRateOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };

    // featureStorage is filled in full before `features` takes the addresses of its elements,
    // since growing it afterwards would leave those pointers dangling; the trailing null ends the
    // list.
    host->featureStorage = {
        {LV2_URID__map, &urids.mapFeatureData},
        {LV2_URID__unmap, &urids.unmapFeatureData},
        {LV2_OPTIONS__options, host->options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
    };
    for (const auto& feature : host->featureStorage)
        host->features.push_back(&feature);
    host->features.push_back(nullptr);

    // Without features the plug-in gets a list holding only the terminator; noFeatures only has to
    // live through instantiation.
    const LV2_Feature* const noFeatures[] = {nullptr};
    // Read by checkAtomOutput to decide whether the plug-in's type URIDs can be compared with this
    // map's.
    host->mapGiven = withFeatures;
    host->instance =
        lilv_plugin_instantiate(host->plugin, sampleRate, withFeatures ? host->features.data() : noFeatures);
    if (host->instance == nullptr)
    {
        error = "lilv_plugin_instantiate failed";
        return nullptr;
    }

    // Null when the plug-in has no state interface; restore() and save() then answer
    // LV2_STATE_ERR_NO_FEATURE.
    host->stateInterface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(host->instance, LV2_STATE__interface));

    const Node audioClass{lilv_new_uri(host->world, LV2_CORE__AudioPort)};
    const Node controlClass{lilv_new_uri(host->world, LV2_CORE__ControlPort)};
    const Node atomClass{lilv_new_uri(host->world, LV2_ATOM__AtomPort)};
    const Node inputClass{lilv_new_uri(host->world, LV2_CORE__InputPort)};

    const auto numPorts = lilv_plugin_get_num_ports(host->plugin);
    std::vector<float> defaults(numPorts, 0.0f);
    // Only defaults are asked for; lilv gives NaN for a port without one, which becomes 0 below.
    lilv_plugin_get_port_ranges_float(host->plugin, nullptr, nullptr, defaults.data());

    host->ports.resize(numPorts);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index(host->plugin, i);
        auto& p = host->ports[i];
        // Kinds are tested as audio, then control, then atom, so a port of several classes takes
        // the first match.
        p.input = lilv_port_is_a(host->plugin, port, inputClass.get());

        if (lilv_port_is_a(host->plugin, port, audioClass.get()))
        {
            p.kind = Port::Kind::audio;
            // Audio buffers start at maxBlockSize samples. runAnyBlock may grow them, which can
            // move their data, so runInstance connects them again on every run.
            p.samples.assign(static_cast<std::size_t>(maxBlockSize), 0.0f);
            lilv_instance_connect_port(host->instance, i, p.samples.data());
        }
        else if (lilv_port_is_a(host->plugin, port, controlClass.get()))
        {
            p.kind = Port::Kind::control;
            p.value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port(host->instance, i, &p.value);
        }
        else if (lilv_port_is_a(host->plugin, port, atomClass.get()))
        {
            p.kind = Port::Kind::atom;
            // Atom ports stay unconnected here; runInstance connects them to the pointer
            // resetAtomPorts sets.
            p.atomPages = guardedPages(atomBufferBytes);
        }
        else
        {
            p.kind = Port::Kind::other;
            lilv_instance_connect_port(host->instance, i, nullptr);
        }
    }
    // Gives atom inputs an empty sequence and atom outputs their capacity before the first run.
    host->resetAtomPorts();

    return host;
}

// An active instance is deactivated before it is freed, and the instance goes before the world
// that holds its plug-in data.
Plugin::~Plugin()
{
    if (instance != nullptr)
    {
        if (active)
            lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    if (world != nullptr)
        lilv_world_free(world);
}

// Prepares every atom port for the next run. An input gets the bytes from setAtomInput once, or
// else a sequence forged from the pending patch messages; either way the bytes are placed to end
// at the guard page. An output gets a Chunk atom whose size is the room it may fill.
void Plugin::resetAtomPorts()
{
    auto& urids = *uridMap;

    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        auto& port = ports[i];
        if (port.kind != Port::Kind::atom)
            continue;

        if (port.input)
        {
            std::vector<std::uint8_t> sequence;
            if (rawInput)
            {
                // Raw bytes go only to the first atom input; resetting rawInput makes later ports
                // and later runs forge from `pending` again.
                sequence = std::move(*rawInput);
                rawInput.reset();
            }
            else
            {
                // A sequence of the messages waiting to be sent, all at the block's first frame.
                std::vector<std::uint64_t> scratch(65536 / sizeof(std::uint64_t), 0);
                // The scratch vector of 64-bit words gives the forge an 8-byte-aligned 64 KiB
                // buffer.
                LV2_Atom_Forge forge;
                lv2_atom_forge_init(&forge, &urids.mapFeatureData);
                lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(scratch.data()),
                                          scratch.size() * sizeof(std::uint64_t));

                LV2_Atom_Forge_Frame sequenceFrame;
                // Unit 0 means the event times are frames.
                lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
                for (const auto& message : pending)
                {
                    LV2_Atom_Forge_Frame objectFrame;
                    lv2_atom_forge_frame_time(&forge, 0);
                    lv2_atom_forge_object(&forge, &objectFrame, 0,
                                          urids.map(message.get ? LV2_PATCH__Get : LV2_PATCH__Set));
                    // A Get with an empty property asks for every property, so no patch:property
                    // key is written for it.
                    if (!message.property.empty())
                    {
                        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
                        lv2_atom_forge_urid(&forge, urids.map(message.property));
                    }
                    if (!message.get)
                    {
                        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
                        lv2_atom_forge_float(&forge, message.value);
                    }
                    lv2_atom_forge_pop(&forge, &objectFrame);
                }
                lv2_atom_forge_pop(&forge, &sequenceFrame);
                // Each message is sent once: the queue empties as soon as it is forged.
                pending.clear();

                const auto* bytes = reinterpret_cast<const std::uint8_t*>(scratch.data());
                // The copy covers the atom header plus the body size the forge wrote; an empty
                // sequence is 8 header bytes and an 8-byte sequence body, 16 bytes in all.
                sequence.assign(bytes,
                                bytes + sizeof(LV2_Atom) + reinterpret_cast<const LV2_Atom*>(bytes)->size);
            }

            // Input longer than the buffer is cut to atomBufferBytes.
            sequence.resize(std::min(sequence.size(), atomBufferBytes));
            port.atoms = endOfBuffer(port.atomPages, sequence.size());
            // The padding up to the next multiple of 8 is zeroed before the copy, so the bytes
            // after an odd-sized input are defined, and the padded region ends exactly at the
            // guard page.
            std::fill(port.atoms, port.atoms + (sequence.size() + 7) / 8 * 8, std::uint8_t{0});
            std::copy(sequence.begin(), sequence.end(), port.atoms);
        }
        else
        {
            // Room for the plug-in to write into; the host says how much in the atom's size.
            const auto capacity = std::clamp<std::size_t>(outputCapacity, sizeof(LV2_Atom), atomBufferBytes);
            // The clamp gives at least one atom header and at most the whole buffer;
            // setAtomOutputCapacity(3) gives 8 bytes and an atom size of 0.
            port.atoms = endOfBuffer(port.atomPages, capacity);
            auto* atom = reinterpret_cast<LV2_Atom*>(port.atoms);
            atom->size = static_cast<uint32_t>(capacity - sizeof(LV2_Atom));
            atom->type = urids.map(LV2_ATOM__Chunk);
        }
    }
}

// Used by the next run only, and replaces any raw input not yet used.
void Plugin::setAtomInput(std::vector<std::uint8_t> sequence)
{
    rawInput = std::move(sequence);
}

// The value is clamped where it is used, at each reset and in the output checks.
void Plugin::setAtomOutputCapacity(std::uint32_t bytes)
{
    outputCapacity = bytes;
}

LV2_State_Status Plugin::restore(const std::vector<StateProperty>& properties)
{
    if (stateInterface == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    // `source` lives on this stack frame, so pointers the plug-in retrieves stay valid only until
    // restore() returns; flags 0 and the full feature list are passed.
    RetrieveSource source{*uridMap, properties};
    return stateInterface->restore(lilv_instance_get_handle(instance), retrieveProperty, &source, 0,
                                   features.data());
}

bool Plugin::restoreTurtle(const std::string& turtle)
{
    // Parsed with this host's map, so URIDs in the state agree with the ones the plug-in was
    // given.
    LilvState* state = lilv_state_new_from_string(world, &uridMap->mapFeatureData, turtle.c_str());
    if (state == nullptr)
        return false;

    // lilv calls the plug-in's restore with the state's properties and hands each port value to
    // setPortValue; the state is freed right after.
    lilv_state_restore(state, instance, setPortValue, this, 0, features.data());
    lilv_state_free(state);
    return true;
}

LV2_State_Status Plugin::save(std::vector<StateProperty>& stored)
{
    if (stateInterface == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    StoreTarget target{*uridMap, stored};
    // `stored` is not cleared first, so properties already in it stay in front of the new ones.
    return stateInterface->save(lilv_instance_get_handle(instance), storeProperty, &target,
                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

// A block longer than the announced maximum is refused before anything runs; shorter blocks run as
// given.
std::string Plugin::runBlock(int numSamples)
{
    if (numSamples > maxBlock)
        return "a block of " + std::to_string(numSamples) + " samples is more than the host announced";
    return runAnyBlock(numSamples);
}

std::string Plugin::runAnyBlock(int numSamples)
{
    // Negative lengths become 0, and anything above 1 << 20 is capped, which bounds the buffer
    // growth below.
    numSamples = std::clamp(numSamples, 0, 1 << 20);
    // The instance is activated here if no earlier call did it.
    activate();

    // Buffers are filled to at least maxBlock samples; numSamples 64 with maxBlock 512 writes 512
    // samples of tone.
    const auto length = static_cast<std::size_t>(std::max(numSamples, maxBlock));
    const auto tone = ombrel::test::sine(1000.0, sampleRateOption, 0.5, length);
    for (auto& port : ports)
    {
        if (port.kind != Port::Kind::audio)
            continue;

        port.samples.resize(std::max(port.samples.size(), length));
        // Output buffers are filled with NaN, so any sample the plug-in leaves unwritten fails the
        // finite check below.
        for (std::size_t i = 0; i < tone.size(); ++i)
            port.samples[i] = port.input ? tone[i] : std::nanf("");
    }

    runInstance(numSamples);

    for (std::size_t p = 0; p < ports.size(); ++p)
    {
        const auto& port = ports[p];
        // Disconnected outputs had no buffer during the run and are skipped.
        if (port.kind != Port::Kind::audio || port.input || !port.connected)
            continue;

        // Only the first numSamples samples are checked, and the first non-finite one ends the
        // scan with its port index and position.
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(port.samples[static_cast<std::size_t>(i)]))
                return "output port " + std::to_string(p) + " sample " + std::to_string(i) + " is " +
                       std::to_string(port.samples[static_cast<std::size_t>(i)]) +
                       " (outputs start out as NaN, so it was not written)";
    }

    return {};
}

void Plugin::activate()
{
    // The `active` flag keeps activate and deactivate from reaching the plug-in twice in a row;
    // the destructor reads it too.
    if (!active)
    {
        lilv_instance_activate(instance);
        active = true;
    }
}

void Plugin::deactivate()
{
    if (active)
    {
        lilv_instance_deactivate(instance);
        active = false;
    }
}

bool Plugin::disconnect(const std::string& symbol)
{
    const Node name{lilv_new_string(world, symbol.c_str())};
    const auto* port = lilv_plugin_get_port_by_symbol(plugin, name.get());
    if (port == nullptr)
        return false;
    // Only marks the port; runInstance passes it null from the next run on. An unknown symbol
    // gives false.
    ports[lilv_port_get_index(plugin, port)].connected = false;
    return true;
}

// Needs one input pointer per audio input and one output pointer per audio output, in port order.
// A numSamples above maxBlock is cut to maxBlock frames, and no finite check is made.
void Plugin::run(const float* const* inputs, float* const* outputs, int numSamples)
{
    activate();
    const auto count = static_cast<std::size_t>(std::min(numSamples, maxBlock));
    std::size_t in = 0;
    for (auto& port : ports)
        if (port.kind == Port::Kind::audio && port.input)
        {
            std::copy(inputs[in], inputs[in] + count, port.samples.begin());
            ++in;
        }

    runInstance(static_cast<int>(count));

    std::size_t out = 0;
    for (const auto& port : ports)
        if (port.kind == Port::Kind::audio && !port.input)
            std::copy(port.samples.begin(), port.samples.begin() + static_cast<std::ptrdiff_t>(count),
                      outputs[out++]);
}

void Plugin::runInstance(int numSamples)
{
    // Atom buffers are reset first, then each port is connected again on every run, so
    // disconnect() and regrown audio buffers take effect; disconnected ports and ports of kind
    // other get null. readPatchSets then replaces `received`.
    resetAtomPorts();

    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        auto& port = ports[i];
        void* data = nullptr;
        if (port.connected)
        {
            switch (port.kind)
            {
                case Port::Kind::audio:
                    data = port.samples.data();
                    break;
                case Port::Kind::control:
                    data = &port.value;
                    break;
                case Port::Kind::atom:
                    data = port.atoms;
                    break;
                case Port::Kind::other:
                    break;
            }
        }
        lilv_instance_connect_port(instance, static_cast<uint32_t>(i), data);
    }

    lilv_instance_run(instance, static_cast<uint32_t>(numSamples));
    readPatchSets();
}

namespace
{
// Calls visit(const LV2_Atom_Event&) for each whole event of the plug-in's output, and gives what is
// wrong with the output, if anything.
template <typename Visit>
std::string walkOutput(const std::uint8_t* atoms, std::size_t capacity, std::optional<LV2_URID> sequenceType,
                       Visit&& visit)
{
    // With sequenceType empty the type check is skipped. An atom of size 0 passes with no events.
    const auto& atom = *reinterpret_cast<const LV2_Atom*>(atoms);
    if (sequenceType && atom.type != *sequenceType)
        return "the output is not a sequence (type " + std::to_string(atom.type) + ")";
    if (atom.size == 0)
        return {}; // no room for even an empty sequence, said as an empty atom
    // Widened to 64 bits so a size near 2^32 cannot wrap; a capacity of 65536 allows at most 65528
    // body bytes.
    if (sizeof(LV2_Atom) + static_cast<std::uint64_t>(atom.size) > capacity)
        return "the output sequence declares " + std::to_string(atom.size) + " bytes in a buffer of " +
               std::to_string(capacity);
    if (atom.size < sizeof(LV2_Atom_Sequence_Body))
        return "the output sequence is " + std::to_string(atom.size) + " bytes, less than its own header";

    const auto* body = atoms + sizeof(LV2_Atom);
    // Offsets count from the body start, so the first event follows the 8-byte sequence body
    // header. Each step adds the 16-byte event header and the event body rounded up to 8, so a
    // 12-byte body advances 32 bytes.
    for (std::uint64_t offset = sizeof(LV2_Atom_Sequence_Body); offset < atom.size;)
    {
        if (offset + sizeof(LV2_Atom_Event) > atom.size)
            return "the output ends in a partial event header at byte " + std::to_string(offset);
        const auto& event = *reinterpret_cast<const LV2_Atom_Event*>(body + offset);
        // An event that crosses the declared end is reported before visit sees it, so visitors
        // only get whole events; events before it have already been visited.
        if (offset + sizeof(LV2_Atom_Event) + event.body.size > atom.size)
            return "the output's event at byte " + std::to_string(offset) + " declares " +
                   std::to_string(event.body.size) + " bytes, past the end of the sequence";
        visit(event);
        offset += sizeof(LV2_Atom_Event) + (static_cast<std::uint64_t>(event.body.size) + 7) / 8 * 8;
    }
    return {};
}
} // namespace

// Returns from inside the loop, so only the first connected atom output is checked.
std::string Plugin::checkAtomOutput() const
{
    for (const auto& port : ports)
        if (port.kind == Port::Kind::atom && !port.input && port.connected)
        {
            const auto capacity = std::clamp<std::size_t>(outputCapacity, sizeof(LV2_Atom), atomBufferBytes);
            // Without the host's URID map the plug-in names types by its own numbers.
            return walkOutput(port.atoms, capacity,
                              mapGiven ? std::optional<LV2_URID>(uridMap->map(LV2_ATOM__Sequence))
                                       : std::nullopt,
                              [](const LV2_Atom_Event&) {});
        }
    return {};
}

void Plugin::readPatchSets()
{
    // Emptied on every run, so patchSets() shows only the latest run.
    received.clear();
    auto& urids = *uridMap;
    for (const auto& port : ports)
    {
        if (port.kind != Port::Kind::atom || port.input || !port.connected)
            continue;

        const auto capacity = std::clamp<std::size_t>(outputCapacity, sizeof(LV2_Atom), atomBufferBytes);
        // The walk's error text is dropped; events before a malformed one are still read.
        walkOutput(port.atoms, capacity, urids.map(LV2_ATOM__Sequence),
                   [&](const LV2_Atom_Event& event)
                   {
                       // Only patch:Set objects count, and a body too small for the object header
                       // is skipped.
                       if (event.body.type != urids.map(LV2_ATOM__Object) ||
                           event.body.size < sizeof(LV2_Atom_Object_Body))
                           return;
                       const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event.body);
                       if (object->body.otype != urids.map(LV2_PATCH__Set))
                           return;

                       // Only whole properties inside the object are read.
                       const LV2_Atom* property = nullptr;
                       const LV2_Atom* value = nullptr;
                       const auto* body = reinterpret_cast<const std::uint8_t*>(&object->body);
                       // Properties are walked like events: each has a key, a context and a value
                       // atom, 16 bytes of header plus the value rounded up to 8. A property that
                       // runs past the event drops the whole message, and when a key repeats the
                       // last one wins.
                       for (std::uint64_t offset = sizeof(LV2_Atom_Object_Body);
                            offset + sizeof(LV2_Atom_Property_Body) <= event.body.size;)
                       {
                           const auto& p = *reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
                           if (offset + sizeof(LV2_Atom_Property_Body) + p.value.size > event.body.size)
                               return;
                           if (p.key == urids.map(LV2_PATCH__property))
                               property = &p.value;
                           else if (p.key == urids.map(LV2_PATCH__value))
                               value = &p.value;
                           offset += sizeof(LV2_Atom_Property_Body) +
                                     (static_cast<std::uint64_t>(p.value.size) + 7) / 8 * 8;
                       }

                       // Needs a URID property and a float value, each large enough; a Set with an
                       // int value, for one, is ignored.
                       if (property == nullptr || property->type != urids.map(LV2_ATOM__URID) ||
                           property->size < sizeof(LV2_URID) || value == nullptr ||
                           value->type != urids.map(LV2_ATOM__Float) || value->size < sizeof(float))
                           return;

                       // A URID this map never issued gives an empty property name.
                       const auto* name = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
                       received.push_back({name != nullptr ? name : "",
                                           reinterpret_cast<const LV2_Atom_Float*>(value)->body});
                   });
    }
}

// Queued only; resetAtomPorts forges every queued message into the next run's input in call order.
void Plugin::sendPatchGet(const std::string& propertyUri)
{
    pending.push_back({true, propertyUri, 0.0f});
}

// The value is forged as an atom Float under patch:value.
void Plugin::sendPatchSet(const std::string& propertyUri, float value)
{
    pending.push_back({false, propertyUri, value});
}

// Counted in port order, matching the pointer arrays run() expects.
int Plugin::audioInputs() const
{
    return static_cast<int>(std::count_if(ports.begin(), ports.end(),
                                          [](const Port& port)
                                          { return port.kind == Port::Kind::audio && port.input; }));
}

int Plugin::audioOutputs() const
{
    return static_cast<int>(std::count_if(ports.begin(), ports.end(),
                                          [](const Port& port)
                                          { return port.kind == Port::Kind::audio && !port.input; }));
}

bool Plugin::setControl(const std::string& symbol, float value)
{
    const Node name{lilv_new_string(world, symbol.c_str())};
    const auto* port = lilv_plugin_get_port_by_symbol(plugin, name.get());
    if (port == nullptr)
        return false;
    auto& p = ports[lilv_port_get_index(plugin, port)];
    if (p.kind != Port::Kind::control || !p.input)
        return false;
    // The plug-in reads p.value directly through its connection, so the new value is seen on the
    // next run; outputs and non-control ports are refused.
    p.value = value;
    return true;
}

float Plugin::control(const std::string& symbol) const
{
    const Node name{lilv_new_string(world, symbol.c_str())};
    const auto* port = lilv_plugin_get_port_by_symbol(plugin, name.get());
    if (port == nullptr)
        return std::nanf("");
    const auto& p = ports[lilv_port_get_index(plugin, port)];
    // Output controls are answered too, with what their buffer holds: the default before any run,
    // then what the plug-in last wrote. Ports of any other kind give NaN.
    return p.kind == Port::Kind::control ? p.value : std::nanf("");
}

} // namespace ombrel::lv2host
