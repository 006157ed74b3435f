/*
 * Implements the host-side objects a plug-in needs, loads a plug-in binary, and drives one plug-in
 * instance through its lifecycle. Module::open loads the library, calls its entry function and
 * takes the factory. PluginInstance uses that factory to create the component and its controller,
 * initialises both with a HostApplication, connects them either directly or through two
 * ConnectionProxy objects, and copies the component's state into the controller. startProcessing
 * and stopProcessing activate and deactivate the processor, and processBlock packs a Block into
 * ProcessData for one process call. A Module's destructor calls the exit function and closes the
 * library, so instances made from its factory must be destroyed before it.
 */
#include "tests/support/Vst3TestHost.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <filesystem>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ombrel::vst3host
{
// Reads up to maxChars code units and stops early at a zero; a surrogate pair becomes one code
// point, while a lone surrogate is encoded by itself as a three-byte sequence.
std::string toUtf8(const sb::char16* text, std::size_t maxChars)
{
    std::string result;

    for (std::size_t i = 0; i < maxChars && text[i] != 0; ++i)
    {
        // Going through char16_t yields an unsigned 16-bit value whatever type sb::char16 is, so
        // the range tests below see 0..0xffff.
        char32_t c = static_cast<char16_t>(text[i]);

        // The i + 1 < maxChars test keeps the look-ahead inside the buffer; a high surrogate in
        // the last slot is emitted alone.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < maxChars)
        {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xdc00 && low < 0xe000)
            {
                // Example: 0xd83d followed by 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 =
                // 0x1f600, which the last branch writes as four bytes.
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                // Skips the low half that was just consumed.
                ++i;
            }
        }

        // The sequence length follows the code point's range; for example, 0xe9 is below 0x800 and
        // becomes 0xc3 0xa9.
        if (c < 0x80)
            result += static_cast<char>(c);
        else if (c < 0x800)
        {
            result += static_cast<char>(0xc0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            result += static_cast<char>(0xe0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            result += static_cast<char>(0x80 | (c & 0x3f));
        }
        else
        {
            result += static_cast<char>(0xf0 | (c >> 18));
            result += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            result += static_cast<char>(0x80 | (c & 0x3f));
        }
    }

    return result;
}

// ASCII is all the host ever sends.
std::u16string toUtf16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

//==================================================================================================
sb::tresult PLUGIN_API AttributeList::setInt(AttrID id, sb::int64 value)
{
    // Setting an id again overwrites its value. Each kind has its own map keyed by the id's text,
    // so one id can hold an int and a string at the same time.
    ints[id] = value;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::getInt(AttrID id, sb::int64& value)
{
    const auto found = ints.find(id);
    // An id that was never set leaves `value` untouched.
    if (found == ints.end())
        return sb::kResultFalse;
    value = found->second;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value)
{
    floats[id] = value;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value)
{
    const auto found = floats.find(id);
    if (found == floats.end())
        return sb::kResultFalse;
    value = found->second;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::setString(AttrID id, const vst::TChar* string)
{
    // A null string is stored as empty; otherwise the text is copied up to its terminating zero.
    strings[id] = string != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(string)) : u"";
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::getString(AttrID id, vst::TChar* string, sb::uint32 sizeInBytes)
{
    const auto found = strings.find(id);
    // The buffer needs room for at least the terminating zero; otherwise nothing is written.
    if (found == strings.end() || string == nullptr || sizeInBytes < sizeof(vst::TChar))
        return sb::kResultFalse;

    const auto capacity = sizeInBytes / sizeof(vst::TChar);
    // Long strings are truncated to leave room for the zero; for example, sizeInBytes 10 gives
    // capacity 5, so at most 4 code units plus the terminator.
    const auto count = std::min<std::size_t>(found->second.size(), capacity - 1);
    std::copy_n(found->second.begin(), count, string);
    string[count] = 0;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::setBinary(AttrID id, const void* data, sb::uint32 sizeInBytes)
{
    const auto* bytes = static_cast<const char*>(data);
    // Copies the bytes, so the caller's buffer may go away after this call.
    binaries[id] = std::vector<char>(bytes, bytes + sizeInBytes);
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API AttributeList::getBinary(AttrID id, const void*& data, sb::uint32& sizeInBytes)
{
    const auto found = binaries.find(id);
    if (found == binaries.end())
        return sb::kResultFalse;
    // The pointer refers to the list's own copy and stays valid only until the id is set again or
    // the list is destroyed.
    data = found->second.data();
    sizeInBytes = static_cast<sb::uint32>(found->second.size());
    return sb::kResultTrue;
}

//==================================================================================================
Message::Message() : attributes(sb::owned(new AttributeList()))
{
}

sb::tresult PLUGIN_API HostApplication::getName(vst::String128 name)
{
    const auto text = toUtf16("Ombrel host tests");
    // Zero-filling first leaves the copied name terminated inside the 128-unit buffer.
    std::fill_n(name, 128, 0);
    std::copy(text.begin(), text.end(), name);
    return sb::kResultOk;
}

// Only IMessage and IAttributeList can be created; any other class id returns kResultFalse with
// *obj left null.
sb::tresult PLUGIN_API HostApplication::createInstance(sb::TUID classId, sb::TUID interfaceId, void** obj)
{
    *obj = nullptr;

    // `created` drops its own reference on return, so the caller ends up holding only the one
    // queryInterface adds. If the interface is not offered, the new object is destroyed.
    sb::IPtr<sb::FUnknown> created;

    if (sb::FUnknownPrivate::iidEqual(classId, vst::IMessage::iid))
    {
        created = sb::owned(static_cast<vst::IMessage*>(new Message()));
        // Counted for messagesCreated as soon as the message is made, even if the interface query
        // then fails.
        ++numMessages;
    }
    else if (sb::FUnknownPrivate::iidEqual(classId, vst::IAttributeList::iid))
    {
        created = sb::owned(static_cast<vst::IAttributeList*>(new AttributeList()));
    }

    if (created == nullptr)
        return sb::kResultFalse;

    return created->queryInterface(interfaceId, obj);
}

//==================================================================================================
sb::tresult PLUGIN_API ConnectionProxy::notify(vst::IMessage* message)
{
    // A null message is rejected before anything is recorded or forwarded.
    if (message == nullptr)
        return sb::kInvalidArgument;

    {
        const std::lock_guard<std::mutex> guard(lock);
        // The id is recorded before forwarding, in arrival order; a message without an id is
        // recorded as an empty string.
        forwarded.emplace_back(message->getMessageID() != nullptr ? message->getMessageID() : "");
    }

    // The lock has already been released, so a nested notify on this proxy from inside the
    // destination does not block on it. The destination's answer is returned unchanged.
    return destination->notify(message);
}

std::vector<std::string> ConnectionProxy::forwardedMessageIds() const
{
    const std::lock_guard<std::mutex> guard(lock);
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // forwarding.
    return forwarded;
}

//==================================================================================================
MemoryStream::MemoryStream(Size sizeToUse, std::vector<std::uint8_t> initial)
    : size(sizeToUse), data(std::move(initial))
{
}

bool MemoryStream::offersInterface(const sb::TUID interfaceId) const
{
    // Hides ISizeableStream only for Size::unknown; IBStream is offered in both modes.
    return size == Size::known || !sb::FUnknownPrivate::iidEqual(interfaceId, sb::ISizeableStream::iid);
}

sb::tresult PLUGIN_API MemoryStream::read(void* buffer, sb::int32 numBytes, sb::int32* numBytesRead)
{
    if (numBytes < 0)
        return sb::kInvalidArgument;

    // An empty stream has no data pointer at all; memcpy must not see a null source even for no bytes.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(numBytes), data.size() - position);
    // position never exceeds data.size(), because seek and setStreamSize clamp it, so the
    // subtraction cannot wrap. Reading at the end copies nothing and still returns kResultOk.
    if (count > 0)
        std::memcpy(buffer, data.data() + position, count);
    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<sb::int32>(count);
    return sb::kResultOk;
}

sb::tresult PLUGIN_API MemoryStream::write(void* buffer, sb::int32 numBytes, sb::int32* numBytesWritten)
{
    if (numBytes < 0)
        return sb::kInvalidArgument;

    const auto count = static_cast<std::size_t>(numBytes);
    // Writing past the end grows the buffer; for example, size 4 with position 2 and a 5-byte
    // write grows it to 7.
    if (position + count > data.size())
        data.resize(position + count);

    if (count > 0)
        std::memcpy(data.data() + position, buffer, count);
    position += count;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return sb::kResultOk;
}

sb::tresult PLUGIN_API MemoryStream::seek(sb::int64 pos, sb::int32 mode, sb::int64* result)
{
    sb::int64 target = pos;

    // kIBSeekCur and kIBSeekEnd make pos relative; any mode other than those and kIBSeekSet is
    // rejected.
    if (mode == kIBSeekCur)
        target += static_cast<sb::int64>(position);
    else if (mode == kIBSeekEnd)
        target += static_cast<sb::int64>(data.size());
    else if (mode != kIBSeekSet)
        return sb::kInvalidArgument;

    // A negative target fails and leaves position where it was; for example, size 10, position 4,
    // seek(-6, kIBSeekCur) gives -2.
    if (target < 0)
        return sb::kResultFalse;

    // Targets past the end stop at the end: seek(20, kIBSeekSet) on 10 bytes lands at 10.
    position = std::min(static_cast<std::size_t>(target), data.size());

    if (result != nullptr)
        *result = static_cast<sb::int64>(position);
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API MemoryStream::tell(sb::int64* pos)
{
    if (pos == nullptr)
        return sb::kInvalidArgument;
    *pos = static_cast<sb::int64>(position);
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API MemoryStream::getStreamSize(sb::int64& result)
{
    result = static_cast<sb::int64>(data.size());
    return sb::kResultOk;
}

sb::tresult PLUGIN_API MemoryStream::setStreamSize(sb::int64 newSize)
{
    if (newSize < 0)
        return sb::kInvalidArgument;
    data.resize(static_cast<std::size_t>(newSize));
    // Shrinking pulls position back so it stays within the data.
    position = std::min(position, data.size());
    return sb::kResultOk;
}

//==================================================================================================
sb::tresult PLUGIN_API ParamValueQueue::getPoint(sb::int32 index, sb::int32& sampleOffset,
                                                 vst::ParamValue& value)
{
    // Indices outside 0..count-1 fail and leave the outputs untouched.
    if (index < 0 || index >= getPointCount())
        return sb::kResultFalse;
    sampleOffset = points[static_cast<std::size_t>(index)].first;
    value = points[static_cast<std::size_t>(index)].second;
    return sb::kResultTrue;
}

sb::tresult PLUGIN_API ParamValueQueue::addPoint(sb::int32 sampleOffset, vst::ParamValue value,
                                                 sb::int32& index)
{
    // The new point's index is the old count. Points are appended as given and are not sorted by
    // offset.
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return sb::kResultTrue;
}

vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(sb::int32 index)
{
    if (index < 0 || index >= getParameterCount())
        return nullptr;
    return queues[static_cast<std::size_t>(index)].get();
}

vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const vst::ParamID& id, sb::int32& index)
{
    // An id that already has a queue gets that same queue back, so each parameter has at most one
    // queue.
    for (std::size_t i = 0; i < queues.size(); ++i)
    {
        if (queues[i]->getParameterId() == id)
        {
            index = static_cast<sb::int32>(i);
            return queues[i].get();
        }
    }

    // The new queue's index is the old count, which matches its position in `queues`.
    index = getParameterCount();
    queues.push_back(sb::owned(new ParamValueQueue(id)));
    return queues.back().get();
}

void ParameterChanges::set(vst::ParamID id, vst::ParamValue value)
{
    sb::int32 index = 0;
    // `index` first receives the queue's index and is then overwritten with the point's; neither
    // value is used. Calling set twice for one id adds two points at offset 0 to the same queue.
    addParameterData(id, index)->addPoint(0, value, index);
}

//==================================================================================================
namespace
{
// The binary is opened and entered the way the platform's hosts do it: on Linux with dlopen and
// ModuleEntry(handle), on Windows with LoadLibraryW and InitDll(); each has its exit function.
#if defined(_WIN32)
constexpr const char* entryName = "InitDll";
constexpr const char* exitName = "ExitDll";

void* openLibrary(const std::string& path, std::string& error)
{
    // The UTF-8 path is converted to UTF-16 for the wide LoadLibraryW.
    const auto widePath = std::filesystem::u8path(path).wstring();
    HMODULE library = LoadLibraryW(widePath.c_str());
    if (library == nullptr)
        error = "LoadLibraryW failed with Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* findSymbol(void* library, const char* name)
{
    // Through void*: the exports are used with their own signatures, not FARPROC's.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool enter(void* entry, void*)
{
    // InitDll takes no arguments, unlike ModuleEntry.
    return reinterpret_cast<bool (*)()>(entry)();
}

void closeLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
#else
constexpr const char* entryName = "ModuleEntry";
constexpr const char* exitName = "ModuleExit";

void* openLibrary(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load time, so unresolved imports fail here. RTLD_LOCAL
    // keeps the plug-in's symbols out of the global namespace.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = dlerror();
        // dlerror can return null, so a fixed text stands in for the reason.
        error = "dlopen failed: " + std::string(reason != nullptr ? reason : "(no reason)");
    }
    return library;
}

void* findSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

bool enter(void* entry, void* library)
{
    // ModuleEntry receives the library's own handle.
    return reinterpret_cast<bool (*)(void*)>(entry)(library);
}

void closeLibrary(void* library)
{
    dlclose(library);
}
#endif
} // namespace

std::unique_ptr<Module> Module::open(const std::string& binaryPath, std::string& error)
{
    // Every early return below destroys this object, and its destructor closes whatever has been
    // opened so far.
    std::unique_ptr<Module> module(new Module());

    module->handle = openLibrary(binaryPath, error);
    if (module->handle == nullptr)
        return nullptr;

    using ExitFunction = bool (*)();
    using FactoryFunction = sb::IPluginFactory* (*)();

    void* entry = findSymbol(module->handle, entryName);
    auto* exit = reinterpret_cast<ExitFunction>(findSymbol(module->handle, exitName));
    auto* getFactory = reinterpret_cast<FactoryFunction>(findSymbol(module->handle, "GetPluginFactory"));

    // All three exports must be present before the entry function is called.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        error = std::string("the binary does not export ") + entryName + ", " + exitName +
                " and GetPluginFactory";
        return nullptr;
    }

    if (!enter(entry, module->handle))
    {
        error = std::string(entryName) + " returned false";
        return nullptr;
    }

    // The exit function is stored only after entry succeeded, so the destructor calls it only for
    // a library that was entered.
    module->moduleExit = exit;

    // GetPluginFactory hands over one reference.
    module->pluginFactory = sb::owned(getFactory());
    if (module->pluginFactory == nullptr)
    {
        error = "GetPluginFactory returned null";
        return nullptr;
    }

    return module;
}

Module::~Module()
{
    // Order matters: the factory reference is released first, then the exit function runs, then
    // the library is closed.
    pluginFactory = nullptr;

    if (moduleExit != nullptr)
        moduleExit();

    if (handle != nullptr)
        closeLibrary(handle);
}

//==================================================================================================
namespace
{
// A controller that takes its values straight from the component it is connected to may leave
// setComponentState to the SDK's default answer, kNotImplemented; hosts carry on either way.
bool acceptedComponentState(sb::tresult result)
{
    return result == sb::kResultOk || result == sb::kNotImplemented;
}
} // namespace

// Each step that fails sets `failure` and returns. The flags record which steps finished, so the
// destructor undoes only those.
PluginInstance::PluginInstance(sb::IPluginFactory& factory, Connection connection)
    : host(sb::owned(new HostApplication())), handler(sb::owned(new ComponentHandler()))
{
    sb::PClassInfo info{};
    bool foundComponent = false;

    // Stops at the first class whose category is kVstAudioEffectClass; `info` keeps that class's
    // cid.
    for (sb::int32 i = 0; i < factory.countClasses() && !foundComponent; ++i)
        if (factory.getClassInfo(i, &info) == sb::kResultOk &&
            toString(info.category) == kVstAudioEffectClass)
            foundComponent = true;

    if (!foundComponent)
    {
        failure = "the factory lists no audio module class";
        return;
    }

    void* object = nullptr;
    if (factory.createInstance(info.cid, vst::IComponent::iid, &object) != sb::kResultOk || object == nullptr)
    {
        failure = "createInstance of the audio module class as IComponent failed";
        return;
    }
    // Adopts the reference createInstance handed out.
    component = sb::owned(static_cast<vst::IComponent*>(object));

    // FUnknownPtr queries the interface and stays null when it is not offered.
    processor = sb::FUnknownPtr<vst::IAudioProcessor>(component);
    if (processor == nullptr)
    {
        failure = "the component does not offer IAudioProcessor";
        return;
    }

    if (component->initialize(host) != sb::kResultOk)
    {
        failure = "IComponent::initialize failed";
        return;
    }
    // Set only after initialize succeeds, so terminate is called only on an initialised component.
    componentInitialised = true;

    sb::TUID controllerId{};
    if (component->getControllerClassId(controllerId) != sb::kResultOk)
    {
        failure = "IComponent::getControllerClassId failed";
        return;
    }

    object = nullptr;
    if (factory.createInstance(controllerId, vst::IEditController::iid, &object) != sb::kResultOk ||
        object == nullptr)
    {
        failure = "createInstance of the component's controller class failed";
        return;
    }
    controller = sb::owned(static_cast<vst::IEditController*>(object));

    if (controller->initialize(host) != sb::kResultOk)
    {
        failure = "IEditController::initialize failed";
        return;
    }
    controllerInitialised = true;
    // The handler is installed only after the controller is initialised; the destructor removes it
    // before terminate.
    controller->setComponentHandler(handler);

    componentConnection = sb::FUnknownPtr<vst::IConnectionPoint>(component);
    controllerConnection = sb::FUnknownPtr<vst::IConnectionPoint>(controller);

    if (componentConnection == nullptr || controllerConnection == nullptr)
    {
        failure = "the component or the controller is not an IConnectionPoint";
        return;
    }

    // In proxy mode toController forwards to the controller and is given to the component as its
    // peer; toComponent does the reverse. In direct mode, each side gets the other's connection
    // point.
    if (connection == Connection::throughHostProxies)
    {
        toController = sb::owned(new ConnectionProxy(controllerConnection));
        toComponent = sb::owned(new ConnectionProxy(componentConnection));
    }

    vst::IConnectionPoint* componentPeer = toController != nullptr
                                               ? static_cast<vst::IConnectionPoint*>(toController)
                                               : controllerConnection.get();
    vst::IConnectionPoint* controllerPeer =
        toComponent != nullptr ? static_cast<vst::IConnectionPoint*>(toComponent) : componentConnection.get();

    // Both connect calls must return kResultTrue, exactly, before the pair counts as connected.
    if (componentConnection->connect(componentPeer) != sb::kResultTrue ||
        controllerConnection->connect(controllerPeer) != sb::kResultTrue)
    {
        failure = "connecting the component and the controller failed";
        return;
    }
    connected = true;

    // A host brings a new controller in line with the component's state before showing it.
    sb::IPtr<MemoryStream> state = sb::owned(new MemoryStream());
    // The state is written into a fresh, empty stream.
    if (component->getState(state) != sb::kResultOk)
    {
        failure = "IComponent::getState of a new instance failed";
        return;
    }
    // Rewinds so the controller reads the bytes from the start.
    state->seek(0, sb::IBStream::kIBSeekSet, nullptr);
    if (!acceptedComponentState(controller->setComponentState(state)))
    {
        failure = "IEditController::setComponentState of a new instance failed";
        return;
    }
}

PluginInstance::~PluginInstance()
{
    // Processing is stopped first so the component is inactive before being disconnected and
    // terminated.
    stopProcessing();

    if (connected)
    {
        // Recomputes the same peers used in the constructor, so each disconnect gets the pointer
        // its connect received.
        vst::IConnectionPoint* componentPeer = toController != nullptr
                                                   ? static_cast<vst::IConnectionPoint*>(toController)
                                                   : controllerConnection.get();
        vst::IConnectionPoint* controllerPeer = toComponent != nullptr
                                                    ? static_cast<vst::IConnectionPoint*>(toComponent)
                                                    : componentConnection.get();
        componentConnection->disconnect(componentPeer);
        controllerConnection->disconnect(controllerPeer);
    }

    componentConnection = nullptr;
    controllerConnection = nullptr;

    if (controllerInitialised)
    {
        controller->setComponentHandler(nullptr);
        controller->terminate();
    }

    if (componentInitialised)
        component->terminate();

    // Each plug-in reference is dropped only after terminate has run.
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
}

bool PluginInstance::loadState(const std::vector<std::uint8_t>& state, MemoryStream::Size size)
{
    // The size mode decides whether the plug-in can query the stream's size.
    sb::IPtr<MemoryStream> stream = sb::owned(new MemoryStream(size, state));

    // If the component rejects the state, the controller is never given it.
    if (component->setState(stream) != sb::kResultOk)
        return false;

    // The component has read the stream; rewinding hands the controller the same bytes from the
    // start.
    stream->seek(0, sb::IBStream::kIBSeekSet, nullptr);
    return acceptedComponentState(controller->setComponentState(stream));
}

std::vector<std::uint8_t> PluginInstance::saveState()
{
    sb::IPtr<MemoryStream> stream = sb::owned(new MemoryStream());

    // A failed getState gives an empty vector, which cannot be told apart from an empty state.
    if (component->getState(stream) != sb::kResultOk)
        return {};

    return stream->bytes();
}

bool PluginInstance::startProcessing(double sampleRate, sb::int32 maxBlockSize)
{
    vst::ProcessSetup setup{};
    setup.processMode = vst::kRealtime;
    setup.symbolicSampleSize = vst::kSample32;
    setup.maxSamplesPerBlock = maxBlockSize;
    setup.sampleRate = sampleRate;

    // setupProcessing comes before any bus activation or setActive.
    if (processor->setupProcessing(setup) != sb::kResultOk)
        return false;

    // Buses are off until the host switches them on; hosts switch on the ones the plug-in marks
    // as active by default.
    for (const auto direction : {vst::kInput, vst::kOutput})
    {
        // Audio buses in both directions are walked; a failed getBusInfo or activateBus returns
        // false at once.
        for (sb::int32 i = 0; i < component->getBusCount(vst::kAudio, direction); ++i)
        {
            vst::BusInfo info{};
            if (component->getBusInfo(vst::kAudio, direction, i, info) != sb::kResultTrue)
                return false;

            if ((info.flags & vst::BusInfo::kDefaultActive) != 0 &&
                component->activateBus(vst::kAudio, direction, i, true) != sb::kResultTrue)
                return false;
        }
    }

    if (component->setActive(true) != sb::kResultOk)
        return false;
    // Set as soon as setActive succeeds, so stopProcessing deactivates the component even if
    // setProcessing then fails.
    active = true;

    // Some plug-ins answer kNotImplemented here; that is allowed.
    const auto result = processor->setProcessing(true);
    processing = result == sb::kResultOk || result == sb::kNotImplemented;
    return processing;
}

void PluginInstance::stopProcessing()
{
    // Undoes startProcessing in reverse order, each step only if it took effect. Calling it again
    // does nothing.
    if (processing)
        processor->setProcessing(false);
    processing = false;

    if (active)
        component->setActive(false);
    active = false;
}

//==================================================================================================
sb::tresult processBlock(vst::IAudioProcessor& processor, Block& block)
{
    // The block length is taken from the first input channel, so a block with no inputs has zero
    // samples even when it has outputs.
    const auto numSamples = block.inputs.empty() ? std::size_t{0} : block.inputs.front().size();

    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : block.inputs)
        inputPointers.push_back(channel.data());

    // In place, the output bus points at the input buffers and block.outputs is ignored.
    if (block.inPlace)
        outputPointers = inputPointers;
    else
        for (auto& channel : block.outputs)
            outputPointers.push_back(channel.data());

    vst::AudioBusBuffers input{}, output{};
    input.numChannels = static_cast<sb::int32>(inputPointers.size());
    input.channelBuffers32 = inputPointers.data();
    output.numChannels = static_cast<sb::int32>(outputPointers.size());
    output.channelBuffers32 = outputPointers.data();

    vst::ProcessData data;
    data.processMode = vst::kRealtime;
    data.symbolicSampleSize = vst::kSample32;
    data.numSamples = static_cast<sb::int32>(numSamples);
    // A direction with no channels gets no bus at all rather than a bus with zero channels.
    data.numInputs = inputPointers.empty() ? 0 : 1;
    data.numOutputs = outputPointers.empty() ? 0 : 1;
    data.inputs = inputPointers.empty() ? nullptr : &input;
    data.outputs = outputPointers.empty() ? nullptr : &output;
    // Either parameter change list may be null, meaning there are none that way.
    data.inputParameterChanges = block.inputChanges;
    data.outputParameterChanges = block.outputChanges;

    // The pointer vectors and bus structs are locals, so they stay valid for the whole process
    // call.
    return processor.process(data);
}

} // namespace ombrel::vst3host
