#pragma once

// A small VST3 host written against the SDK's interface headers only: it opens a bundle the way
// Linux and Windows hosts do, creates and wires up the plug-in's component and controller, and provides the
// host-side objects (application, messages, attribute lists, streams, parameter queues) the
// plug-in asks for.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The SDK's interfaces have no virtual destructors by design: objects destroy themselves in
// release(), so deriving from them is how they are meant to be used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace ombrel::vst3host
{
namespace sb = Steinberg;
namespace vst = Steinberg::Vst;

std::string toUtf8(const sb::char16* text, std::size_t maxChars);
std::u16string toUtf16(const std::string& text);

template <std::size_t N> std::string toUtf8(const sb::char16 (&text)[N])
{
    return toUtf8(text, N);
}

template <std::size_t N> std::string toString(const sb::char8 (&text)[N])
{
    std::size_t length = 0;
    while (length < N && text[length] != 0)
        ++length;
    return std::string(text, length);
}

// Reference counting and interface lookup for the host's own objects. An object starts with one
// reference, owned by whoever created it (wrap it with Steinberg::owned).
template <typename First, typename... Others> class HostObject : public First, public Others...
{
public:
    HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    virtual ~HostObject() = default;

    sb::uint32 PLUGIN_API addRef() override { return ++references; }

    sb::uint32 PLUGIN_API release() override
    {
        const auto remaining = --references;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    sb::tresult PLUGIN_API queryInterface(const sb::TUID interfaceId, void** obj) override
    {
        *obj = nullptr;

        if (sb::FUnknownPrivate::iidEqual(interfaceId, sb::FUnknown::iid) ||
            sb::FUnknownPrivate::iidEqual(interfaceId, First::iid))
            *obj = static_cast<First*>(this);

        ((*obj == nullptr && sb::FUnknownPrivate::iidEqual(interfaceId, Others::iid)
              ? (*obj = static_cast<Others*>(this), true)
              : false),
         ...);

        if (*obj == nullptr || !offersInterface(interfaceId))
        {
            *obj = nullptr;
            return sb::kNoInterface;
        }

        addRef();
        return sb::kResultOk;
    }

protected:
    // Lets an object hide one of the interfaces it implements.
    virtual bool offersInterface(const sb::TUID) const { return true; }

private:
    std::atomic<sb::uint32> references{1};
};

class AttributeList : public HostObject<vst::IAttributeList>
{
public:
    sb::tresult PLUGIN_API setInt(AttrID id, sb::int64 value) override;
    sb::tresult PLUGIN_API getInt(AttrID id, sb::int64& value) override;
    sb::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    sb::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    sb::tresult PLUGIN_API setString(AttrID id, const vst::TChar* string) override;
    sb::tresult PLUGIN_API getString(AttrID id, vst::TChar* string, sb::uint32 sizeInBytes) override;
    sb::tresult PLUGIN_API setBinary(AttrID id, const void* data, sb::uint32 sizeInBytes) override;
    sb::tresult PLUGIN_API getBinary(AttrID id, const void*& data, sb::uint32& sizeInBytes) override;

private:
    std::map<std::string, sb::int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<char>> binaries;
};

class Message : public HostObject<vst::IMessage>
{
public:
    Message();
    sb::FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID(sb::FIDString newId) override { id = newId != nullptr ? newId : ""; }
    vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes.get(); }

private:
    std::string id;
    sb::IPtr<AttributeList> attributes;
};

// The host application handed to IPluginBase::initialize and IPluginFactory3::setHostContext.
class HostApplication : public HostObject<vst::IHostApplication>
{
public:
    sb::tresult PLUGIN_API getName(vst::String128 name) override;
    sb::tresult PLUGIN_API createInstance(sb::TUID classId, sb::TUID interfaceId, void** obj) override;

    int messagesCreated() const { return numMessages; }

private:
    std::atomic<int> numMessages{0};
};

// Stands between the component and the controller the way hosts that do not connect the two
// directly do: everything the plug-in says to its other half goes through notify().
class ConnectionProxy : public HostObject<vst::IConnectionPoint>
{
public:
    explicit ConnectionProxy(vst::IConnectionPoint* destinationToUse) : destination(destinationToUse) {}

    sb::tresult PLUGIN_API connect(vst::IConnectionPoint*) override { return sb::kResultTrue; }
    sb::tresult PLUGIN_API disconnect(vst::IConnectionPoint*) override { return sb::kResultTrue; }
    sb::tresult PLUGIN_API notify(vst::IMessage* message) override;

    std::vector<std::string> forwardedMessageIds() const;

private:
    vst::IConnectionPoint* destination;
    mutable std::mutex lock;
    std::vector<std::string> forwarded;
};

class ComponentHandler : public HostObject<vst::IComponentHandler>
{
public:
    sb::tresult PLUGIN_API beginEdit(vst::ParamID) override { return sb::kResultOk; }
    sb::tresult PLUGIN_API performEdit(vst::ParamID, vst::ParamValue) override { return sb::kResultOk; }
    sb::tresult PLUGIN_API endEdit(vst::ParamID) override { return sb::kResultOk; }
    sb::tresult PLUGIN_API restartComponent(sb::int32) override { return sb::kResultOk; }
};

// A growable memory stream. Hosts differ in whether their streams can tell their size, so the
// size interface can be switched off.
class MemoryStream : public HostObject<sb::IBStream, sb::ISizeableStream>
{
public:
    enum class Size
    {
        known,
        unknown
    };

    explicit MemoryStream(Size sizeToUse = Size::known, std::vector<std::uint8_t> initial = {});

    sb::tresult PLUGIN_API read(void* buffer, sb::int32 numBytes, sb::int32* numBytesRead) override;
    sb::tresult PLUGIN_API write(void* buffer, sb::int32 numBytes, sb::int32* numBytesWritten) override;
    sb::tresult PLUGIN_API seek(sb::int64 pos, sb::int32 mode, sb::int64* result) override;
    sb::tresult PLUGIN_API tell(sb::int64* pos) override;
    sb::tresult PLUGIN_API getStreamSize(sb::int64& size) override;
    sb::tresult PLUGIN_API setStreamSize(sb::int64 size) override;

    const std::vector<std::uint8_t>& bytes() const { return data; }

protected:
    bool offersInterface(const sb::TUID interfaceId) const override;

private:
    Size size;
    std::vector<std::uint8_t> data;
    std::size_t position = 0;
};

class ParamValueQueue : public HostObject<vst::IParamValueQueue>
{
public:
    explicit ParamValueQueue(vst::ParamID idToUse) : id(idToUse) {}

    vst::ParamID PLUGIN_API getParameterId() override { return id; }
    sb::int32 PLUGIN_API getPointCount() override { return static_cast<sb::int32>(points.size()); }
    sb::tresult PLUGIN_API getPoint(sb::int32 index, sb::int32& sampleOffset,
                                    vst::ParamValue& value) override;
    sb::tresult PLUGIN_API addPoint(sb::int32 sampleOffset, vst::ParamValue value, sb::int32& index) override;

private:
    vst::ParamID id;
    std::vector<std::pair<sb::int32, vst::ParamValue>> points;
};

class ParameterChanges : public HostObject<vst::IParameterChanges>
{
public:
    sb::int32 PLUGIN_API getParameterCount() override { return static_cast<sb::int32>(queues.size()); }
    vst::IParamValueQueue* PLUGIN_API getParameterData(sb::int32 index) override;
    vst::IParamValueQueue* PLUGIN_API addParameterData(const vst::ParamID& id, sb::int32& index) override;

    // Adds one point at the start of the block.
    void set(vst::ParamID id, vst::ParamValue value);

private:
    std::vector<sb::IPtr<ParamValueQueue>> queues;
};

// The plug-in binary, opened with dlopen and entered through ModuleEntry (Windows: LoadLibraryW and
// InitDll). Destroying it releases the factory, calls ModuleExit (ExitDll) and closes the library.
class Module
{
public:
    // Returns null and explains why in `error` when the binary cannot be used.
    static std::unique_ptr<Module> open(const std::string& binaryPath, std::string& error);
    ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    sb::IPluginFactory& factory() const { return *pluginFactory; }

private:
    Module() = default;

    void* handle = nullptr;
    bool (*moduleExit)() = nullptr;
    sb::IPtr<sb::IPluginFactory> pluginFactory;
};

// One instance of the plug-in as a host holds it: the component (with its audio processor) and
// the controller named by the component, both initialised with the host application and
// connected to each other.
class PluginInstance
{
public:
    enum class Connection
    {
        direct,
        throughHostProxies
    };

    PluginInstance(sb::IPluginFactory& factory, Connection connection = Connection::direct);
    ~PluginInstance();

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Empty when the instance is usable, otherwise the first step that failed.
    const std::string& error() const { return failure; }

    sb::IPtr<HostApplication> host;
    sb::IPtr<ComponentHandler> handler;
    sb::IPtr<vst::IComponent> component;
    sb::IPtr<vst::IAudioProcessor> processor;
    sb::IPtr<vst::IEditController> controller;
    sb::IPtr<ConnectionProxy> toController, toComponent;

    // The host's sequence for loading a saved state: the component reads it, then the controller
    // is handed the same bytes.
    bool loadState(const std::vector<std::uint8_t>& state,
                   MemoryStream::Size size = MemoryStream::Size::known);
    std::vector<std::uint8_t> saveState();

    // setupProcessing, activateBus for the buses active by default, setActive(true) and
    // setProcessing(true).
    bool startProcessing(double sampleRate, sb::int32 maxBlockSize);
    void stopProcessing();

private:
    std::string failure;
    sb::IPtr<vst::IConnectionPoint> componentConnection, controllerConnection;
    bool componentInitialised = false, controllerInitialised = false, connected = false, active = false,
         processing = false;
};

// Runs one block through the processor with 32-bit buffers, one audio bus each way.
struct Block
{
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    ParameterChanges* inputChanges = nullptr;
    ParameterChanges* outputChanges = nullptr;
    bool inPlace = false;
};

sb::tresult processBlock(vst::IAudioProcessor& processor, Block& block);

} // namespace ombrel::vst3host

#pragma GCC diagnostic pop
