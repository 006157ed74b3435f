# Compiler launcher and warning flags shared by every target of the project.

find_program(OMBREL_CCACHE ccache)
if(OMBREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${OMBREL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${OMBREL_CCACHE}")
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# The sanitizer lane (scripts/sanitize.sh): everything, framework included, with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report, with frame pointers for whole stack traces.
# The bundles built this way only load into programs built the same way (the test programs).
option(OMBREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (no recovery)" OFF)
if(OMBREL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Warnings for the project's own sources (the framework's modules are compiled without them). CI makes
# them errors (scripts/test.sh); a user's build only reports them.
option(OMBREL_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)
set(OMBREL_WARNING_FLAGS
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wunused -Wsign-conversion -Wfloat-conversion -Wno-missing-field-initializers)
if(OMBREL_WARNINGS_AS_ERRORS)
    list(APPEND OMBREL_WARNING_FLAGS -Werror)
endif()
add_library(ombrel_warnings INTERFACE)
target_compile_options(ombrel_warnings INTERFACE ${OMBREL_WARNING_FLAGS})

# For targets that compile the framework's modules alongside the project's code: the warnings (errors in
# CI) for the sources of this repository only.
function(ombrel_warn_own_sources target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own)
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_sources)
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
        if(in_sources EQUAL 0 AND NOT in_build EQUAL 0 AND path MATCHES "\\.cpp$")
            list(APPEND own "${path}")
        endif()
    endforeach()
    if(own)
        set_source_files_properties(${own} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
            "${OMBREL_WARNING_FLAGS}")
    endif()
endfunction()

# The signal chain relies on exact IEEE single- and double-precision arithmetic in the
# order the code writes it: no contraction into fused multiply-adds, no fast-math.
add_library(ombrel_exact_math INTERFACE)
target_compile_options(ombrel_exact_math INTERFACE -ffp-contract=off -fno-fast-math)
