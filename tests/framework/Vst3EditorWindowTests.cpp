// The VST3 bundle loaded through the framework's own VST3 hosting, as a host built on the framework loads
// it, with its editor in a real window on the X server: the editor's size, what the screen shows, the logo
// clicked with the real pointer, and closing and reopening the editor.

#include "WindowTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <vector>

namespace
{
using namespace ombrel::test;

juce::File vst3Bundle()
{
    // <bundle>.vst3/Contents/<architecture>-linux/<bundle>.so
    return juce::File(OMBREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// A top-level window holding the plug-in's editor, sized to it, as hosts show editors. No window manager
// runs, so the window has no decorations and the editor sits at its top-left corner.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow(juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow("Ombrel (VST3)", juce::Colours::darkgrey, 0, true)
    {
        setUsingNativeTitleBar(true);
        setContentNonOwned(&editor, true);
        setTopLeftPosition(120, 140);
        setVisible(true);
    }

    ~HostWindow() override { clearContentComponent(); }

    void closeButtonPressed() override {}
};

// The X server's view of the windows under a top-level window, through a connection of the test's own.
class XServerView
{
public:
    struct NativeWindow
    {
        Window id = 0;
        juce::Rectangle<int> screenBounds;
        bool viewable = false;
    };

    XServerView() : display(XOpenDisplay(nullptr)) {}
    ~XServerView()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // Every window below `top`, depth first.
    std::vector<NativeWindow> descendantsOf(Window top)
    {
        std::vector<NativeWindow> found;
        if (display != nullptr)
            collect(top, found);
        return found;
    }

    // Whether the X server still knows a window of this id.
    bool exists(Window id)
    {
        XWindowAttributes attributes{};
        if (display == nullptr)
            return false;
        XSync(display, False);
        return XGetWindowAttributes(display, id, &attributes) != 0;
    }

private:
    void collect(Window parent, std::vector<NativeWindow>& found)
    {
        Window rootWindow = 0, parentWindow = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, parent, &rootWindow, &parentWindow, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0)
            {
                int x = 0, y = 0;
                Window unused = 0;
                XTranslateCoordinates(display, children[i], rootWindow, 0, 0, &x, &y, &unused);
                found.push_back({children[i],
                                 {x, y, attributes.width, attributes.height},
                                 attributes.map_state == IsViewable});
            }
            collect(children[i], found);
        }
        if (children != nullptr)
            XFree(children);
    }

    Display* display;
};

struct Vst3Case
{
    const char* scale;
    bool storeScale;
};

void PrintTo(const Vst3Case& c, std::ostream* os)
{
    *os << "scale " << c.scale << (c.storeScale ? " (stored)" : " (nothing stored)");
}

class Vst3EditorWindow : public ::testing::TestWithParam<Vst3Case>
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    juce::TemporaryFile settingsHandle{".ombrel-settings"};
    juce::File settings;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    XServerView server;

    double scale = 0.0;
    int editorWidth = 0, editorHeight = 0;
    References references;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no X display";

        scale = juce::String(GetParam().scale).getDoubleValue();
        editorWidth = juce::roundToInt(designWidth * scale);
        editorHeight = juce::roundToInt(designHeight * scale);

        // The plug-in reads this when it opens its editor: it is in the same process.
        settings = settingsHandle.getFile();
        ASSERT_TRUE(settings.createDirectory());
        ::setenv("OMBREL_SETTINGS_FOLDER", settings.getFullPathName().toRawUTF8(), 1);
        if (GetParam().storeScale)
        {
            ASSERT_TRUE(writeStoredScale(settings, GetParam().scale));
        }

        references = renderReferences(GetParam().scale);
        ASSERT_TRUE(references.editor.isValid() && references.panel.isValid()) << "no reference renders";

        ASSERT_TRUE(xdotool({"mousemove", "--sync", "0", "0"}));

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, vst3Bundle().getFullPathName());
        ASSERT_EQ(found.size(), 1) << "descriptions found in " << vst3Bundle().getFullPathName();

        juce::String error;
        instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(sampleRate, blockSize);
    }

    void TearDown() override
    {
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance.reset();
            pump(100);
        }
        settings.deleteRecursively();
        ::unsetenv("OMBREL_SETTINGS_FOLDER");
    }

    // Opens the editor in a window, checks it on the screen, and with `clickThrough` opens and hides the
    // information panel with the real pointer; then closes the editor and checks that its window is gone.
    void openCheckAndClose(const juce::String& round, bool clickThrough)
    {
        SCOPED_TRACE(round.toStdString());
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << "the hosted plug-in made no editor";
        EXPECT_EQ(instance->getActiveEditor(), editor.get());

        auto window = std::make_unique<HostWindow>(*editor);
        const auto top = reinterpret_cast<Window>(
            window->getPeer() != nullptr ? window->getPeer()->getNativeHandle() : nullptr);
        ASSERT_NE(top, Window{0}) << "the host window has no X window";

        // The plug-in attaches its own X window inside ours once the editor is showing, and sizes the
        // editor through the view it hands the host.
        const auto pluginWindow = [&]() -> std::optional<XServerView::NativeWindow>
        {
            for (const auto& w : server.descendantsOf(top))
                if (w.viewable && w.screenBounds == editor->getScreenBounds())
                    return w;
            return std::nullopt;
        };
        pumpUntil([&] { return editor->isShowing() && pluginWindow().has_value(); }, 10000);

        EXPECT_EQ(editor->getWidth(), editorWidth);
        EXPECT_EQ(editor->getHeight(), editorHeight);
        EXPECT_EQ(window->getContentComponent()->getBounds(), window->getLocalBounds())
            << "the host window is not sized to the editor";
        const auto embedded = pluginWindow();
        ASSERT_TRUE(embedded.has_value()) << "no viewable X window of the editor's bounds "
                                          << editor->getScreenBounds().toString() << " under the host window";

        const auto area = editor->getScreenBounds();
        const auto grabEditor = [&] { return grabScreen(area); };
        auto screen =
            grabUntil(grabEditor, [&](const juce::Image& image)
                      { return static_cast<bool>(showsAt(image, {}, references.editor, "editor")); });
        saveSnapshot(screen, "vst3-editor-" + juce::String(GetParam().scale) + "-" + round);
        EXPECT_TRUE(showsAt(screen, {}, references.editor, "the hosted editor on the screen"));

        // The host's own component only stands in for the plug-in's window: a snapshot of it cannot show
        // what the plug-in draws. Kept for looking at.
        const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(snapshot.getBounds(), juce::Rectangle<int>(editorWidth, editorHeight));
        saveSnapshot(snapshot, "vst3-component-snapshot-" + juce::String(GetParam().scale) + "-" + round);

        if (clickThrough)
        {
            ASSERT_TRUE(clickAt(area.getPosition() + scaled(logoCentre, scale)));
            screen = grabUntil(grabEditor, [&](const juce::Image& image)
                               { return static_cast<bool>(showsAt(image, {}, references.panel, "panel")); });
            saveSnapshot(screen, "vst3-panel-" + juce::String(GetParam().scale));
            EXPECT_TRUE(showsAt(screen, {}, references.panel, "the hosted editor after the logo click"));
            const auto before = meanBrightness(references.editor, references.editor.getBounds());
            const auto after = meanBrightness(screen, screen.getBounds());
            EXPECT_LT(after, 0.35 * before)
                << "mean brightness " << before << " before the click, " << after << " after";

            ASSERT_TRUE(clickAt(area.getPosition() + scaled(emptyPanelPoint, scale)));
            screen =
                grabUntil(grabEditor, [&](const juce::Image& image)
                          { return static_cast<bool>(showsAt(image, {}, references.editor, "editor")); });
            EXPECT_TRUE(
                showsAt(screen, {}, references.editor, "the hosted editor after the click on the panel"));
        }

        // Closing: the window goes, then the editor, as a host does it.
        window.reset();
        editor.reset();
        pump(200);
        EXPECT_EQ(instance->getActiveEditor(), nullptr);
        EXPECT_FALSE(server.exists(embedded->id)) << "the plug-in's X window outlived its editor";
    }
};

TEST_P(Vst3EditorWindow, OpensAtItsScaleTogglesThePanelAndClosesAndReopensCleanly)
{
    openCheckAndClose("first", true);
    if (HasFatalFailure())
        return;

    // Closing stored the scale the editor had; the next editor opens at it again.
    EXPECT_NEAR(storedScaleText(settings).getDoubleValue(), scale, 1e-6)
        << settingsFileIn(settings).loadFileAsString();

    openCheckAndClose("reopened", false);
    if (HasFatalFailure())
        return;

    // The instance goes after its last editor, as a host closes a plug-in.
    instance->releaseResources();
    instance.reset();
    pump(200);
    EXPECT_NEAR(storedScaleText(settings).getDoubleValue(), scale, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Scales, Vst3EditorWindow,
                         ::testing::Values(Vst3Case{"0.6", false}, Vst3Case{"1.0", true}),
                         [](const auto& testCase)
                         { return testCase.param.storeScale ? "StoredFullScale" : "NothingStored"; });
} // namespace
