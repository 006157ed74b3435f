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

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Warnings for the project's own sources (the framework's modules are compiled without them).
add_library(ombrel_warnings INTERFACE)
target_compile_options(ombrel_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wunused -Wsign-conversion -Wfloat-conversion -Wno-missing-field-initializers)

# The signal chain relies on exact IEEE single- and double-precision arithmetic in the
# order the code writes it: no contraction into fused multiply-adds, no fast-math.
add_library(ombrel_exact_math INTERFACE)
target_compile_options(ombrel_exact_math INTERFACE -ffp-contract=off -fno-fast-math)
