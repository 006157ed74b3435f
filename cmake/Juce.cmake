# The framework comes from the system (Debian's juce-modules-source), never from the repository.
if(CMAKE_CROSSCOMPILING)
    # The framework package belongs to the build machine (module sources and a native juceaide), so it is
    # looked for in the build machine's multiarch folder, outside the target's root.
    find_package(JUCE CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH
        PATHS "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake")
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

if(WIN32)
    # Windows (cross-built with MinGW-w64, scripts/build-windows.sh): Debian has no MinGW builds of the
    # codecs, so the framework's FLAC and Ogg Vorbis readers are left out (the plug-in reads no audio
    # files). The image libraries the graphics module links are static MinGW builds made from Debian's
    # source packages (scripts/windows-image-libs.sh), zlib is Debian's libz-mingw-w64-dev.
    set(ZLIB_USE_STATIC_LIBS ON) # libz.a, not the import library of zlib1.dll
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    add_library(ombrel_platform_libraries INTERFACE)
    target_link_libraries(ombrel_platform_libraries INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
else()
    # Debian's framework build does not carry its own copies of the codecs: the audio-format module
    # links the system's FLAC and Ogg Vorbis libraries. The information font is checked with FreeType.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(OMBREL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    pkg_check_modules(OMBREL_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    add_library(ombrel_platform_libraries INTERFACE)
    target_link_libraries(ombrel_platform_libraries INTERFACE PkgConfig::OMBREL_FREETYPE)
endif()

# Settings every framework-based target of the project shares.
add_library(ombrel_juce_settings INTERFACE)
target_compile_definitions(ombrel_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if(WIN32)
    # MinGW builds of the framework draw text through GDI: its DirectWrite code needs MSVC.
    target_compile_definitions(ombrel_juce_settings INTERFACE
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_DIRECTWRITE=0)
else()
    target_link_libraries(ombrel_juce_settings INTERFACE PkgConfig::OMBREL_CODECS)
endif()

# Lets a test or tool link the plug-in's shared code (processor, editor and the framework modules
# compiled once for it) without compiling the framework a second time.
function(ombrel_link_plugin_code target)
    target_link_libraries(${target} PRIVATE Ombrel ombrel_warnings)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Ombrel,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Ombrel,COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/PatchedFramework.cmake")
