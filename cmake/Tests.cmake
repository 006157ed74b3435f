# Registering tests, each with one label, so that a lane can run on its own (ctest -L unit) while the
# README's test command runs them all:
#   unit    the code itself, in process: DSP, filters, processor, stored state (seconds)
#   host    the built bundles and programs, loaded and run as hosts and users run them
#   gui     the editor rendered off-screen, and driven by real input on an X server
#   window  the Standalone program and the hosted editor in real windows
#   fuzz    stored states and host input, damaged and hostile, against both bundles and the renderer
#   python  the Python module (pytest, run by Debian's python3)
#   windows everything of the Windows build (scripts/test-windows.sh): its tests carry this label only
#   long-fuzz  long runs of the fuzzers' random cases, only when configured with -DOMBREL_LONG_FUZZ=ON
#              (not part of the README's test command)
include(GoogleTest)

if(WIN32)
    set(OMBREL_TEST_LANE windows)
    # The Windows programs list their tests under Wine when CTest starts, not while building, so the build
    # needs no Wine.
    set(OMBREL_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST)
endif()

# ombrel_add_gtests(<target> <label> [PREFIX <name prefix>] [FILTER <gtest filter>] [TIMEOUT <seconds>])
# Every test of a GoogleTest program becomes a CTest test (those the filter selects, when given).
function(ombrel_add_gtests target label)
    cmake_parse_arguments(arg "" "PREFIX;FILTER;TIMEOUT" "" ${ARGN})
    if(OMBREL_TEST_LANE)
        set(label ${OMBREL_TEST_LANE})
    endif()
    set(options)
    if(arg_PREFIX)
        list(APPEND options TEST_PREFIX "${arg_PREFIX}")
    endif()
    if(arg_FILTER)
        list(APPEND options TEST_FILTER "${arg_FILTER}")
    endif()
    set(properties LABELS ${label})
    if(arg_TIMEOUT)
        list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    gtest_discover_tests(${target} ${options} ${OMBREL_TEST_DISCOVERY} DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()

# ombrel_add_test(<name> <label> [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...] COMMAND <command>...)
function(ombrel_add_test name label)
    cmake_parse_arguments(arg "" "TIMEOUT" "ENVIRONMENT;COMMAND" ${ARGN})
    if(OMBREL_TEST_LANE)
        set(label ${OMBREL_TEST_LANE})
    endif()
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS ${label})
    if(arg_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    if(arg_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
endfunction()

# ombrel_add_bundle_tests(<program> <label> FORMAT VST3|LV2 SOURCES <sources>... [LIBRARIES <libraries>...]
#                         [DEFINITIONS <definitions>...] [DEPENDS <targets>...] [TIMEOUT <seconds>])
# A GoogleTest program that loads the built bundle of the given format: it knows the bundle's binary as
# OMBREL_<FORMAT>_BINARY, is built after the bundle (and DEPENDS), and each of its tests is registered under
# the label with the program's name as prefix.
function(ombrel_add_bundle_tests program label)
    cmake_parse_arguments(arg "" "FORMAT;TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS" ${ARGN})
    add_executable(${program} ${arg_SOURCES})
    target_link_libraries(${program} PRIVATE ${arg_LIBRARIES} ombrel_warnings GTest::gtest_main)
    target_compile_definitions(${program} PRIVATE
        OMBREL_${arg_FORMAT}_BINARY="$<TARGET_FILE:Ombrel_${arg_FORMAT}>" ${arg_DEFINITIONS})
    add_dependencies(${program} Ombrel_${arg_FORMAT} ${arg_DEPENDS})
    set(timeout)
    if(arg_TIMEOUT)
        set(timeout TIMEOUT ${arg_TIMEOUT})
    endif()
    ombrel_add_gtests(${program} ${label} PREFIX "${program}." ${timeout})
endfunction()
