// The editor shell and the main panel: layout, the knob bound to "Gain", the scale kept in the settings
// file, and real pointer events in a real window.

#include "GuiTestSupport.h"

#include "editor/OmbrelComponent.h"
#include "editor/WrappedOmbrelAudioProcessorEditor.h"
#include "gui/InfoPanel.h"
#include "plugin/Identity.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <malloc.h>
#include <cstdlib>

namespace ombrel::test
{
namespace
{
// The parts of an open editor, found the way a user sees them.
struct Parts
{
    explicit Parts(juce::Component& editor)
        : panel(*findComponent<OmbrelComponent>(editor)), knob(*findComponent<juce::Slider>(panel)),
          logo(*findComponent<juce::TextButton>(panel, [this](juce::TextButton& button)
                                                { return button.getParentComponent() == &panel; })),
          infoPanel(*findComponent<talvex::gui::InfoPanel>(panel))
    {
    }

    OmbrelComponent& panel;
    juce::Slider& knob;
    juce::TextButton& logo;
    talvex::gui::InfoPanel& infoPanel;
};

// Every editor test runs with the settings file redirected into a fresh temporary folder, so no test ever
// reads or writes a real home or system folder.
class EditorTest : public ::testing::Test
{
protected:
    TemporaryFolder folder{"ombrel-settings"};
    OmbrelAudioProcessor processor;

    void SetUp() override { useSettingsFolder(folder.get()); }
    void TearDown() override { ::unsetenv("OMBREL_SETTINGS_FOLDER"); }

    static void useSettingsFolder(const juce::File& f)
    {
        ::setenv("OMBREL_SETTINGS_FOLDER", f.getFullPathName().toRawUTF8(), 1);
    }

    juce::File settingsFile() const
    {
        return folder / (juce::String(identity::productName) + ".talvexsettings");
    }

    void writeStoredScale(const juce::String& value) const
    {
        ASSERT_TRUE(settingsFile().replaceWithText(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"scaleFactor\" val=\"" +
            value + "\"/>\n</PROPERTIES>\n"));
    }

    // The stored text of "scaleFactor" in the file on disk, or an empty string.
    juce::String storedScaleText() const
    {
        if (auto xml = juce::parseXML(settingsFile()))
            if (auto* value = xml->getChildByAttribute("name", "scaleFactor"))
                return value->getStringAttribute("val");
        return {};
    }

    std::unique_ptr<juce::AudioProcessorEditor> openEditor()
    {
        return std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditor());
    }

    float gain() { return gainOf(processor); }
    void setGain(float plain) { test::setGain(processor, plain); }
};

// Counts the change gestures the processor reports to the host.
struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ends; }
};
} // namespace

TEST_F(EditorTest, MainPanelLayoutAtTheDesignSize)
{
    auto editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const Parts parts(*editor);

    EXPECT_EQ(parts.panel.getBounds(), juce::Rectangle<int>(0, 0, 800, 380));
    EXPECT_EQ(parts.knob.getBounds(), juce::Rectangle<int>(481, 37, 230, 230));
    EXPECT_EQ(parts.logo.getBounds(), juce::Rectangle<int>(729, 27, 50, 40));
    EXPECT_EQ(parts.infoPanel.getBounds(), juce::Rectangle<int>(0, 0, 800, 380));

    // Bottom to top: knob, logo, information panel (hidden).
    ASSERT_EQ(parts.panel.getNumChildComponents(), 3);
    EXPECT_EQ(parts.panel.getChildComponent(0), &parts.knob);
    EXPECT_EQ(parts.panel.getChildComponent(1), &parts.logo);
    EXPECT_EQ(parts.panel.getChildComponent(2), &parts.infoPanel);
    EXPECT_FALSE(parts.infoPanel.isVisible());

    EXPECT_EQ(parts.knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(parts.knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(parts.knob.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::DraggingHandCursor));
    EXPECT_EQ(parts.logo.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ(parts.logo.getButtonText(), "");

    // The knob took the parameter's range and value.
    EXPECT_EQ(parts.knob.getMinimum(), 0.0);
    EXPECT_EQ(parts.knob.getMaximum(), 1.0);
    EXPECT_NEAR(parts.knob.getInterval(), 0.01, 1e-7);
    EXPECT_NEAR(parts.knob.getValue(), 0.5, 1e-6);
    EXPECT_NEAR(parts.knob.getDoubleClickReturnValue(), 0.5, 1e-6);
}

TEST_F(EditorTest, KnobFollowsTheHost)
{
    auto editor = openEditor();
    const Parts parts(*editor);
    for (float value : {0.0f, 0.37f, 1.0f, 0.5f})
    {
        setGain(value);
        EXPECT_TRUE(pumpUntil([&] { return std::abs(parts.knob.getValue() - value) < 1e-6; })) << value;
    }
}

TEST_F(EditorTest, ReopenedEditorShowsTheCurrentValueAndAHiddenPanel)
{
    {
        auto editor = openEditor();
        Parts(*editor).infoPanel.setVisible(true);
        setGain(0.81f);
        pump(50);
    }
    auto editor = openEditor();
    const Parts parts(*editor);
    EXPECT_FALSE(parts.infoPanel.isVisible());
    EXPECT_NEAR(parts.knob.getValue(), 0.81, 1e-6);
}

TEST_F(EditorTest, WithoutAStoredScaleOpensAt60PercentAndStoresIt)
{
    {
        auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), 480);
        EXPECT_EQ(editor->getHeight(), 228);
        const Parts parts(*editor);
        EXPECT_EQ(parts.panel.getBounds(), juce::Rectangle<int>(0, 0, 800, 380));
        EXPECT_EQ(parts.panel.getTransform(), juce::AffineTransform::scale(0.6f));
    }
    // Closing the editor writes the value still pending: 0.6 in single precision, widened to double.
    EXPECT_EQ(storedScaleText(), "0.6000000238418579");
    EXPECT_EQ(storedScaleText().getDoubleValue(), static_cast<double>(0.6f));
}

TEST_F(EditorTest, OpensAtTheStoredScaleClampedIntoTheLimits)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    const Case cases[] = {
        {"1.0", 800, 380}, {"1", 800, 380},   {"0.75", 600, 285}, {"0.5", 400, 190}, {"0.6", 480, 228},
        {"0", 400, 190},   {"0.1", 400, 190}, {"-3", 400, 190},   {"7.5", 800, 380}, {"1e308", 800, 380},
        {"abc", 480, 228}, {"", 480, 228},    {"nan", 480, 228},  {"inf", 480, 228}, {"0.7junk", 480, 228},
    };

    for (const auto& c : cases)
    {
        writeStoredScale(c.stored);
        auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), c.width) << "stored '" << c.stored << "'";
        EXPECT_EQ(editor->getHeight(), c.height) << "stored '" << c.stored << "'";
    }
}

TEST_F(EditorTest, StoredFullScaleDrawsThePanelUnscaled)
{
    writeStoredScale("1.0");
    auto editor = openEditor();
    EXPECT_EQ(Parts(*editor).panel.getTransform(), juce::AffineTransform::scale(1.0f));
    const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    saveSnapshot(shot, "editor-1.0");
    EXPECT_EQ(shot.getWidth(), 800);

    writeStoredScale("0.6");
    auto small = openEditor();
    saveSnapshot(small->createComponentSnapshot(small->getLocalBounds(), true, 1.0f), "editor-0.6");
}

TEST_F(EditorTest, ResizesKeepTheLimitsAndTheRatioAndStoreTheScale)
{
    // What the corner resizer does while the user drags it: the bottom-right corner moves and the
    // constrainer decides the size. Each size is the one the editor stores, and opens at next time.
    struct Case
    {
        int requestedWidth, requestedHeight, width, height;
    };
    const Case cases[] = {
        // width and height 0: any size within the limits at the ratio
        {1600, 760, 800, 380}, {100, 50, 400, 190}, {700, 333, 0, 0}, {640, 310, 0, 0},
        {2000, 950, 800, 380}, {300, 200, 0, 0},    {500, 237, 0, 0},
    };

    for (const auto& c : cases)
    {
        int w = 0, h = 0;
        {
            auto editor = openEditor();
            editor->getConstrainer()->setBoundsForComponent(
                editor.get(), {0, 0, c.requestedWidth, c.requestedHeight}, false, false, true, true);
            w = editor->getWidth();
            h = editor->getHeight();
            EXPECT_EQ(Parts(*editor).panel.getTransform(),
                      juce::AffineTransform::scale(static_cast<float>(w) / 800.0f));
        }
        const auto what = std::to_string(c.requestedWidth) + "x" + std::to_string(c.requestedHeight) +
                          " gave " + std::to_string(w) + "x" + std::to_string(h);
        if (c.width > 0)
        {
            EXPECT_EQ(w, c.width) << what;
            EXPECT_EQ(h, c.height) << what;
        }
        EXPECT_TRUE(w >= 400 && w <= 800 && h >= 190 && h <= 380) << what;
        EXPECT_LE(std::abs(h - w * 380.0 / 800.0), 1.0) << what;
        EXPECT_EQ(storedScaleText(),
                  juce::var(static_cast<double>(static_cast<float>(w) / 800.0f)).toString())
            << what;
        EXPECT_EQ(openEditor()->getWidth(), w) << what << ": reopened";
    }

    // The limits the host sees.
    auto editor = openEditor();
    auto* constrainer = editor->getConstrainer();
    EXPECT_EQ(constrainer->getMinimumWidth(), 400);
    EXPECT_EQ(constrainer->getMinimumHeight(), 190);
    EXPECT_EQ(constrainer->getMaximumWidth(), 800);
    EXPECT_EQ(constrainer->getMaximumHeight(), 380);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 800.0 / 380.0);
    EXPECT_TRUE(editor->isResizable());
}

TEST_F(EditorTest, SavesOnceThreeSecondsAfterTheLastChange)
{
    // The file already holds the scale the editor opens at (0.6 in single precision, widened), so opening
    // changes nothing in it and the test sees only its own changes.
    writeStoredScale(juce::var(static_cast<double>(0.6f)).toString());
    auto editor = openEditor();
    const auto initialText = settingsFile().loadFileAsString();

    // Watches the file for writes while the message loop runs, noting when each one happened.
    juce::Array<juce::uint32> writes;
    juce::String lastText = initialText;
    const auto start = juce::Time::getMillisecondCounter();
    auto watch = [&](int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
        while (juce::Time::getMillisecondCounter() < end)
        {
            pump(20);
            const auto text = settingsFile().loadFileAsString();
            if (text != lastText)
            {
                writes.add(juce::Time::getMillisecondCounter() - start);
                lastText = text;
            }
        }
    };

    editor->setSize(600, 285);
    watch(1000);
    editor->setSize(700, 333);
    watch(5000);

    ASSERT_EQ(writes.size(), 1) << "one save for the two changes";
    EXPECT_GE(writes[0], 3900u) << "saved 3 seconds after the second change, which came 1 second in";
    EXPECT_LE(writes[0], 5500u);
    EXPECT_EQ(storedScaleText(), juce::var(static_cast<double>(700.0f / 800.0f)).toString());
}

TEST_F(EditorTest, UnreadableOrMalformedSettingsLeaveTheDefaults)
{
    const char* contents[] = {
        "this is not xml",
        "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"scaleFactor\"",
        "<?xml version=\"1.0\"?><SOMETHING_ELSE><VALUE name=\"scaleFactor\" val=\"1.0\"/></SOMETHING_ELSE>",
        "",
    };
    for (auto text : contents)
    {
        ASSERT_TRUE(settingsFile().replaceWithText(text));
        auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), 480) << text;
        editor->setSize(800, 380);
        EXPECT_EQ(Parts(*editor).panel.getTransform(), juce::AffineTransform::scale(1.0f));
    }

    // A settings file that is a folder cannot be read.
    settingsFile().deleteRecursively();
    ASSERT_TRUE(settingsFile().createDirectory());
    auto editor = openEditor();
    EXPECT_EQ(editor->getWidth(), 480);
}

TEST_F(EditorTest, AFolderThatCannotBeWrittenLeavesTheEditorWorking)
{
    // A path below a regular file can never be created, whoever runs the test.
    const auto blocker = folder / "blocker";
    ASSERT_TRUE(blocker.replaceWithText("x"));
    useSettingsFolder(blocker.getChildFile("settings"));

    {
        auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), 480);
        editor->setSize(720, 342);
        const Parts parts(*editor);
        EXPECT_EQ(parts.panel.getTransform(), juce::AffineTransform::scale(0.9f));
        EXPECT_EQ(parts.knob.getBounds(), juce::Rectangle<int>(481, 37, 230, 230));
    }
    EXPECT_FALSE(blocker.getChildFile("settings").exists());
}

TEST_F(EditorTest, OpeningAndClosingLeavesNothingBehind)
{
    auto cycle = [&]
    {
        auto editor = openEditor();
        Parts(*editor).infoPanel.setVisible(true);
        editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    };

    for (int i = 0; i < 10; ++i) // warm the framework's caches (glyphs, typefaces, images)
        cycle();
    pump(100);
    const auto before = mallinfo2().uordblks;

    for (int i = 0; i < 100; ++i)
        cycle();
    pump(100);
    const auto after = mallinfo2().uordblks;

    // One editor holds several hundred kilobytes (pictures, a typeface); a leak of anything per editor
    // would show as megabytes here.
    EXPECT_LT(static_cast<long long>(after) - static_cast<long long>(before), 256 * 1024)
        << "heap in use grew from " << before << " to " << after << " bytes";
}

// ---- Real pointer events in a real window ----

class EditorInWindow : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (!hasDisplay())
            GTEST_SKIP() << "no X display";
        writeStoredScale("1.0");
    }
};

TEST_F(EditorInWindow, Dragging250UnitsSweepsTheWholeRangeInOneGesture)
{
    auto editor = openEditor();
    DesktopWindow window(*editor, {100, 400});
    ASSERT_TRUE(window.ready);
    auto& knob = Parts(*editor).knob;

    struct Case
    {
        int dx, dy;
        float from, to;
    };
    const Case cases[] = {{250, 0, 0.0f, 1.0f},
                          {0, -250, 0.0f, 1.0f},
                          {125, -125, 0.0f, 1.0f},
                          {-250, 0, 1.0f, 0.0f},
                          {0, 250, 1.0f, 0.0f}};

    for (const auto& c : cases)
    {
        setGain(c.from);
        ASSERT_TRUE(pumpUntil([&] { return std::abs(knob.getValue() - c.from) < 1e-6; }));

        GestureCounter gestures;
        processor.addListener(&gestures);
        window.moveTo(knob, {115, 115});
        window.press();
        for (int step = 1; step <= 10; ++step)
            window.moveTo(knob, {115 + c.dx * step / 10, 115 + c.dy * step / 10});
        window.release();
        pumpUntil([&] { return gestures.ends > 0; }, 2000);
        processor.removeListener(&gestures);

        EXPECT_NEAR(gain(), c.to, 1e-6) << "drag " << c.dx << "," << c.dy;
        EXPECT_EQ(gestures.begins, 1) << "drag " << c.dx << "," << c.dy;
        EXPECT_EQ(gestures.ends, 1) << "drag " << c.dx << "," << c.dy;
    }
}

TEST_F(EditorInWindow, DoubleClickReturnsToTheDefault)
{
    auto editor = openEditor();
    DesktopWindow window(*editor, {100, 400});
    ASSERT_TRUE(window.ready);
    setGain(0.9f);
    pump(100);

    window.moveTo(Parts(*editor).knob, {115, 115});
    window.click(2);
    EXPECT_TRUE(pumpUntil([&] { return std::abs(gain() - 0.5f) < 1e-6; })) << gain();
}

TEST_F(EditorInWindow, LogoOpensThePanelWhichBlocksTheKnob)
{
    auto editor = openEditor();
    DesktopWindow window(*editor, {100, 400});
    ASSERT_TRUE(window.ready);
    const Parts parts(*editor);

    window.moveTo(parts.logo, {25, 20});
    window.click();
    ASSERT_TRUE(pumpUntil([&] { return parts.infoPanel.isVisible(); }));
    saveSnapshot(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "editor-info-panel");

    // With the panel up, a drag over the knob changes nothing, but the click at its end hides the panel.
    setGain(0.2f);
    pump(50);
    window.moveTo(parts.knob, {115, 115});
    window.press();
    window.moveTo(parts.knob, {215, 115});
    EXPECT_FALSE(parts.knob.isMouseButtonDown());
    window.release();
    pump(100);
    EXPECT_NEAR(gain(), 0.2f, 1e-6);
    EXPECT_FALSE(parts.infoPanel.isVisible());
}
} // namespace ombrel::test
