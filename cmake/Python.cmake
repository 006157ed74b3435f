# The Python module `ombrel` (python/), built with pybind11 against Debian's interpreter: a `python3` earlier on
# PATH (pyenv and the like) may be another one, without numpy. Debian packages: python3-dev, pybind11-dev,
# python3-numpy, and python3-pytest for its tests.
set(OMBREL_PYTHON "/usr/bin/python3" CACHE FILEPATH "The Python interpreter the module is built for and tested with")

if(EXISTS "${OMBREL_PYTHON}")
    set(Python3_EXECUTABLE "${OMBREL_PYTHON}")
    find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
endif()
if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
endif()

if(Python3_FOUND AND pybind11_FOUND AND TARGET ombrel_file_render)
    set(ombrel_python_default ON)
else()
    set(ombrel_python_default OFF)
endif()
option(OMBREL_BUILD_PYTHON "Build the Python module ombrel (needs python3-dev, pybind11-dev and libsndfile1-dev)"
    ${ombrel_python_default})

if(NOT OMBREL_BUILD_PYTHON)
    if(NOT ombrel_python_default)
        message(WARNING "The Python module is not built: it needs ${OMBREL_PYTHON} with its development files "
            "(Debian packages python3-dev, pybind11-dev) and libsndfile (libsndfile1-dev).")
    endif()
    return()
endif()
if(NOT ombrel_python_default)
    message(FATAL_ERROR "OMBREL_BUILD_PYTHON is ON, but ${OMBREL_PYTHON}, its development files (python3-dev), "
        "pybind11 (pybind11-dev) or libsndfile (libsndfile1-dev) are missing.")
endif()

# Where `cmake --install` puts the package, below the prefix unless absolute: the folder Debian's python3 reads
# for the prefix /usr/local. scripts/install.sh names the user's own site-packages for a per-user install.
set(OMBREL_PYTHON_INSTALL_DIR
    "lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages"
    CACHE STRING "Folder the Python package ombrel is installed into")

add_subdirectory(python)
