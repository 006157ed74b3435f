#include "WindowTestSupport.h"

int main(int argc, char** argv)
{
    // The windows, the hosted plug-in and its editor need the framework's message manager.
    juce::ScopedJuceInitialiser_GUI framework;
    windowtest::installLenientXErrorHandler();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
