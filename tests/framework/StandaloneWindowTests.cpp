// The Standalone program as a person uses it: started with a fresh home folder on an X server with no
// window manager and no audio device, its window found on the screen, the editor inside it compared with
// the editor's own off-screen render, the logo clicked with the real pointer, and the program closed.

#include "WindowTestSupport.h"
#include "tests/support/ChildProgram.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace ombrel::test;

// The built Standalone program, run as a child program with its own environment; its output goes into a
// log file that a failing test prints.
class StandaloneProcess
{
public:
    // environmentChanges: "NAME=value" sets a variable, a bare "NAME" removes it.
    StandaloneProcess(const juce::File& homeFolder, const juce::File& settingsFolder,
                      const juce::File& logFile, const std::vector<std::string>& environmentChanges = {})
        : log(logFile),
          child(OMBREL_STANDALONE_PROGRAM, {}, options(homeFolder, settingsFolder, environmentChanges))
    {
    }

    bool started() const { return child.started(); }
    pid_t pid() const { return child.processId(); }
    bool isRunning() { return child.isRunning(); }

    // Waits for the program to end by itself, keeping this process's message loop running; says whether
    // it did in time.
    bool waitForExit(int timeoutMs)
    {
        return pumpUntil([this] { return !isRunning(); }, timeoutMs);
    }

    juce::String howItEnded()
    {
        if (isRunning())
            return "still running";
        return ending().describe();
    }

    bool exitedCleanly() { return !isRunning() && ending().exitCode == 0; }

    juce::String output() const { return log.loadFileAsString(); }

private:
    ChildProgram::Options options(const juce::File& homeFolder, const juce::File& settingsFolder,
                                  const std::vector<std::string>& environmentChanges) const
    {
        ChildProgram::Options o;
        o.environment = {"HOME=" + homeFolder.getFullPathName().toStdString(),
                         "OMBREL_SETTINGS_FOLDER=" + settingsFolder.getFullPathName().toStdString(),
                         "XDG_CONFIG_HOME"};
        o.environment.insert(o.environment.end(), environmentChanges.begin(), environmentChanges.end());
        o.outputFile = o.errorFile = log.getFullPathName().toStdString();
        return o;
    }

    // How the program ended, once it has.
    const ProgramResult& ending()
    {
        if (!result)
            result = child.finish(std::chrono::milliseconds(0));
        return *result;
    }

    juce::File log;
    ChildProgram child;
    std::optional<ProgramResult> result;
};

// How the test ends the program: with the close button the framework draws in the window's title bar (what
// a person clicks when no window manager decorates the window), or with the close request a window manager
// sends when its own close box is clicked.
enum class Closing
{
    titleBarButton,
    windowManagerRequest
};

struct StandaloneCase
{
    const char* scale;
    bool storeScale;
    Closing closing;
};

void PrintTo(const StandaloneCase& c, std::ostream* os)
{
    *os << "scale " << c.scale << (c.storeScale ? " (stored)" : " (nothing stored)")
        << (c.closing == Closing::titleBarButton ? ", closed with the title bar button"
                                                 : ", closed by a window manager request");
}

struct WindowGeometry
{
    juce::Rectangle<int> bounds;
    bool valid = false;
};

WindowGeometry geometryOf(const juce::String& windowId)
{
    const auto r = runCommand({"xdotool", "getwindowgeometry", "--shell", windowId});
    WindowGeometry g;
    if (!r.ok())
        return g;
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines(r.output))
        if (line.contains("="))
            values.set(line.upToFirstOccurrenceOf("=", false, false).trim(),
                       line.fromFirstOccurrenceOf("=", false, false).trim());
    g.bounds = {values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(),
                values["HEIGHT"].getIntValue()};
    g.valid = g.bounds.getWidth() > 0 && g.bounds.getHeight() > 0;
    return g;
}

// A connection to the X server standing in for a window manager, held for the whole test. The framework
// announces that its windows take close requests only when the X server already knows the atom
// WM_DELETE_WINDOW as they are made (a window manager creates it when it starts): this makes it known before
// the program starts, and keeps the server from resetting (and forgetting it) between the command-line
// tools' connections.
class WindowManagerStandIn
{
public:
    WindowManagerStandIn() : display(XOpenDisplay(nullptr))
    {
        if (display != nullptr)
        {
            protocols = XInternAtom(display, "WM_PROTOCOLS", False);
            deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
            XSync(display, False);
        }
    }

    ~WindowManagerStandIn()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool connected() const { return display != nullptr; }

    // What a window manager sends when the user closes a window: a WM_DELETE_WINDOW client message.
    bool requestClose(const juce::String& windowId)
    {
        if (display == nullptr)
            return false;
        const auto window = static_cast<Window>(windowId.getLargeIntValue());
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
        XSync(display, False);
        return sent;
    }

private:
    Display* display;
    Atom protocols = 0, deleteWindow = 0;
};

// The close button of the framework's title bar: the red cross in the strip above the editor.
std::optional<juce::Point<int>> findTitleBarCloseButton(const juce::Image& window, int titleBarBottom)
{
    juce::Rectangle<int> cross;
    for (int y = 0; y < titleBarBottom; ++y)
        for (int x = window.getWidth() / 2; x < window.getWidth(); ++x)
        {
            const auto c = window.getPixelAt(x, y);
            if (c.getRed() > 150 && c.getGreen() < 100 && c.getBlue() < 100)
                cross = cross.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                        : cross.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        }
    if (cross.isEmpty())
        return std::nullopt;
    return cross.getCentre();
}

class StandaloneWindow : public ::testing::TestWithParam<StandaloneCase>
{
protected:
    juce::TemporaryFile rootHandle{".ombrel-standalone"};
    juce::File root, home, settings, log;
    std::unique_ptr<WindowManagerStandIn> windowManager;
    std::unique_ptr<StandaloneProcess> program;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no X display";
        windowManager = std::make_unique<WindowManagerStandIn>();
        ASSERT_TRUE(windowManager->connected()) << "cannot connect to the X server";
        root = rootHandle.getFile();
        home = root.getChildFile("home");
        settings = root.getChildFile("settings");
        log = root.getChildFile("standalone.log");
        ASSERT_TRUE(home.createDirectory() && settings.createDirectory());
        // The pointer starts in a corner, away from anything in the window that reacts to hovering.
        ASSERT_TRUE(xdotool({"mousemove", "--sync", "0", "0"}));
    }

    void TearDown() override
    {
        if (program != nullptr)
        {
            if (HasFailure())
                std::cout << "---- what the Standalone program printed ----\n"
                          << program->output() << "\n---- end ----" << std::endl;
            program.reset();
        }
        root.deleteRecursively();
    }

    // Starts the program and returns the id of its visible window, or an empty string.
    juce::String start()
    {
        program = std::make_unique<StandaloneProcess>(home, settings, log);
        if (!program->started())
            return {};
        const juce::StringArray command{"timeout", "30",
                                        "xdotool", "search",
                                        "--sync",  "--onlyvisible",
                                        "--pid",   juce::String(program->pid())};
        const auto r = runCommand(command, 40000);
        EXPECT_TRUE(r.ok()) << describe(command, r) << "; the program " << program->howItEnded();
        return juce::StringArray::fromLines(r.output.trim())[0].trim();
    }
};

TEST_P(StandaloneWindow, ShowsTheEditorOpensAndHidesThePanelAndQuitsCleanly)
{
    const auto& param = GetParam();
    const double scale = juce::String(param.scale).getDoubleValue();
    const int editorWidth = juce::roundToInt(designWidth * scale);
    const int editorHeight = juce::roundToInt(designHeight * scale);

    if (param.storeScale)
    {
        ASSERT_TRUE(writeStoredScale(settings, param.scale));
    }

    const auto references = renderReferences(param.scale);
    ASSERT_TRUE(references.editor.isValid() && references.panel.isValid()) << "no reference renders";
    ASSERT_EQ(references.editor.getWidth(), editorWidth);
    ASSERT_EQ(references.editor.getHeight(), editorHeight);

    const auto windowId = start();
    ASSERT_TRUE(windowId.isNotEmpty()) << "no visible window of the Standalone program appeared";
    ASSERT_TRUE(program->isRunning()) << "the program " << program->howItEnded();

    const auto geometry = geometryOf(windowId);
    ASSERT_TRUE(geometry.valid) << "no geometry for window " << windowId;

    // Find the editor in the window: the framework's window puts a title bar and the notice about the
    // muted input above it, so its place is looked for rather than assumed.
    const auto grabWindow = [&] { return grab(windowId); };
    std::optional<Placement> placement;
    auto window = grabUntil(grabWindow,
                            [&](const juce::Image& image)
                            {
                                placement = locate(image, references.editor);
                                return placement.has_value() && placement->share() <= differingShareAllowed;
                            });
    saveSnapshot(window, juce::String("standalone-") + param.scale);
    ASSERT_TRUE(window.isValid()) << "could not grab window " << windowId;
    ASSERT_TRUE(placement.has_value())
        << "the " << editorWidth << "x" << editorHeight << " editor's picture appears nowhere in the "
        << window.getWidth() << "x" << window.getHeight() << " window";
    ASSERT_TRUE(showsAt(window, placement->offset, references.editor, "the editor in the Standalone window"));
    const auto offset = placement->offset;

    // The window is sized to the editor: the same frame on the left, right and bottom, and the title bar
    // and notice above.
    EXPECT_EQ(window.getWidth() - editorWidth, 2 * offset.x) << "editor at " << offset.toString();
    EXPECT_EQ(window.getHeight() - offset.y - editorHeight, offset.x) << "editor at " << offset.toString();
    EXPECT_GT(offset.y, 30) << "nothing above the editor: no title bar?";

    const juce::Rectangle<int> editorArea(offset.x, offset.y, editorWidth, editorHeight);
    const auto editorOnScreen = editorArea + geometry.bounds.getPosition();
    saveSnapshot(window.getClippedImage(editorArea), juce::String("standalone-editor-") + param.scale);

    // The logo, clicked with the real pointer at its scaled place, opens the information panel.
    ASSERT_TRUE(clickAt(editorOnScreen.getPosition() + scaled(logoCentre, scale)));
    window = grabUntil(grabWindow, [&](const juce::Image& image)
                       { return static_cast<bool>(showsAt(image, offset, references.panel, "panel")); });
    saveSnapshot(window.getClippedImage(editorArea), juce::String("standalone-panel-") + param.scale);
    EXPECT_TRUE(showsAt(window, offset, references.panel, "the editor after the logo click"));
    // The panel darkens everything under it.
    const auto brightnessBefore = meanBrightness(references.editor, references.editor.getBounds());
    const auto brightnessWithPanel = meanBrightness(window, editorArea);
    EXPECT_LT(brightnessWithPanel, 0.35 * brightnessBefore)
        << "mean brightness " << brightnessBefore << " before the click, " << brightnessWithPanel << " after";

    // A click on an empty part of the panel hides it again.
    ASSERT_TRUE(clickAt(editorOnScreen.getPosition() + scaled(emptyPanelPoint, scale)));
    window = grabUntil(grabWindow, [&](const juce::Image& image)
                       { return static_cast<bool>(showsAt(image, offset, references.editor, "editor")); });
    EXPECT_TRUE(showsAt(window, offset, references.editor, "the editor after the click on the panel"));
    ASSERT_TRUE(program->isRunning()) << "the program " << program->howItEnded();

    // Closing the window ends the program normally.
    if (param.closing == Closing::titleBarButton)
    {
        const auto button = findTitleBarCloseButton(window, offset.y);
        ASSERT_TRUE(button.has_value()) << "no close button found in the title bar";
        ASSERT_TRUE(clickAt(geometry.bounds.getPosition() + *button));
    }
    else
    {
        ASSERT_TRUE(windowManager->requestClose(windowId));
    }
    EXPECT_TRUE(program->waitForExit(20000)) << "the program did not end after it was asked to close";
    EXPECT_TRUE(program->exitedCleanly()) << "the program " << program->howItEnded();

    // On the way out the editor's scale and the framework's copy of the plug-in state were written.
    EXPECT_NEAR(storedScaleText(settings).getDoubleValue(), scale, 1e-6)
        << settingsFileIn(settings).loadFileAsString();
    EXPECT_FALSE(home.getChildFile(".Ombrel").exists())
        << "the editor wrote into the per-user folder although OMBREL_SETTINGS_FOLDER names another";
    const auto standaloneSettings = home.getChildFile(".config/Ombrel.settings");
    EXPECT_TRUE(standaloneSettings.loadFileAsString().contains("filterState"))
        << standaloneSettings.getFullPathName() << ": " << standaloneSettings.loadFileAsString();
}

// Started where no display can be opened (over ssh, from a service, in a container), the program says that
// it needs one and ends, instead of crashing in the windowing code.
TEST(StandaloneWithoutDisplay, SaysItNeedsOneAndEnds)
{
    juce::TemporaryFile rootHandle{".ombrel-standalone"};
    const auto root = rootHandle.getFile();
    const auto home = root.getChildFile("home"), settings = root.getChildFile("settings");
    ASSERT_TRUE(home.createDirectory() && settings.createDirectory());

    const struct
    {
        std::string display;
        const char* expected;
    } cases[] = {{"DISPLAY", "DISPLAY is not set"},
                 {"DISPLAY=:79", "the display \":79\" could not be opened"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.display);
        StandaloneProcess program(home, settings, root.getChildFile("standalone.log"), {c.display});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitForExit(20000)) << "still running after 20 s";
        EXPECT_EQ(program.howItEnded(), "exited with status 1") << program.output();
        EXPECT_TRUE(program.output().contains("Ombrel needs a graphical display")) << program.output();
        EXPECT_TRUE(program.output().contains(c.expected)) << program.output();
    }
    root.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P(Scales, StandaloneWindow,
                         ::testing::Values(StandaloneCase{"0.6", false, Closing::titleBarButton},
                                           StandaloneCase{"1.0", true, Closing::windowManagerRequest}),
                         [](const auto& testCase)
                         { return testCase.param.storeScale ? "StoredFullScale" : "NothingStored"; });
} // namespace
