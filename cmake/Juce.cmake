# The framework comes from the system (Debian's juce-modules-source), never from the repository.
find_package(JUCE CONFIG REQUIRED)

# Debian's framework build does not carry its own copies of the codecs: the audio-format module
# links the system's FLAC and Ogg Vorbis libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OMBREL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(OMBREL_FREETYPE REQUIRED IMPORTED_TARGET freetype2)

# Settings every framework-based target of the project shares.
add_library(ombrel_juce_settings INTERFACE)
target_compile_definitions(ombrel_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(ombrel_juce_settings INTERFACE PkgConfig::OMBREL_CODECS)

# Lets a test or tool link the plug-in's shared code (processor, editor and the framework modules
# compiled once for it) without compiling the framework a second time.
function(ombrel_link_plugin_code target)
    target_link_libraries(${target} PRIVATE Ombrel ombrel_warnings)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Ombrel,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Ombrel,COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/PatchedFramework.cmake")
