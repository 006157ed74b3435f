#include "WindowTestSupport.h"

int main(int argc, char** argv)
{
    // The windows, the hosted plug-in and its editor need the framework's message manager.
    juce::ScopedJuceInitialiser_GUI framework;
    ombrel::test::installLenientXErrorHandler();

    // A bare X server resets when its last client leaves, and refuses new connections for a moment while it
    // does: between two tests that start and end programs of their own this connection keeps it up.
    Display* keepServerUp = XOpenDisplay(nullptr);

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (keepServerUp != nullptr)
        XCloseDisplay(keepServerUp);
    return result;
}
