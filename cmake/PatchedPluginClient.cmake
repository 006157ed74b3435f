# The plug-in's VST3 and LV2 wrappers are compiled from a copy of the framework's plug-in client
# module with cmake/patches/juce_audio_plugin_client-stored-state.patch applied: the unpatched
# wrappers trust lengths and counts inside a stored state that a host hands back (see README).
# Everything else keeps coming from the system's framework package unchanged.

set(OMBREL_CLIENT_PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce_audio_plugin_client-stored-state.patch")
set(OMBREL_CLIENT_SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(OMBREL_CLIENT_ROOT "${CMAKE_BINARY_DIR}/patched-framework")
set(OMBREL_CLIENT_COPY "${OMBREL_CLIENT_ROOT}/juce_audio_plugin_client")

find_program(OMBREL_PATCH_PROGRAM patch)
if(NOT OMBREL_PATCH_PROGRAM)
    message(FATAL_ERROR "The 'patch' program is needed to build the plug-in wrappers (apt-get install patch).")
endif()

# Copy and patch when the patch or the framework package changes; an unchanged copy keeps its
# timestamps, so reconfiguring does not rebuild the wrappers.
file(SHA256 "${OMBREL_CLIENT_PATCH}" patch_hash)
set(stamp_text "${JUCE_VERSION} ${OMBREL_CLIENT_SOURCE} ${patch_hash}")
set(stamp_file "${OMBREL_CLIENT_ROOT}/.patched")
set(existing_stamp "")
if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" existing_stamp)
endif()

if(NOT existing_stamp STREQUAL stamp_text)
    file(REMOVE_RECURSE "${OMBREL_CLIENT_ROOT}")
    file(COPY "${OMBREL_CLIENT_SOURCE}" DESTINATION "${OMBREL_CLIENT_ROOT}")

    # The framework's sources use CRLF line endings; the patch is kept as plain LF text for review, so
    # the two files it touches are normalised first.
    foreach(relative VST3/juce_VST3_Wrapper.cpp LV2/juce_LV2_Client.cpp)
        file(READ "${OMBREL_CLIENT_COPY}/${relative}" contents)
        string(REPLACE "\r\n" "\n" contents "${contents}")
        file(WRITE "${OMBREL_CLIENT_COPY}/${relative}" "${contents}")
    endforeach()

    execute_process(
        COMMAND "${OMBREL_PATCH_PROGRAM}" --batch --forward --silent -p1 -i "${OMBREL_CLIENT_PATCH}"
        WORKING_DIRECTORY "${OMBREL_CLIENT_ROOT}"
        RESULT_VARIABLE patch_result
        OUTPUT_VARIABLE patch_output
        ERROR_VARIABLE patch_output)

    if(NOT patch_result EQUAL 0)
        file(REMOVE_RECURSE "${OMBREL_CLIENT_ROOT}")
        message(FATAL_ERROR
            "The stored-state patch no longer applies to the framework's plug-in client module in "
            "${OMBREL_CLIENT_SOURCE} (framework package updated?). Update "
            "${OMBREL_CLIENT_PATCH} for the installed version.\n${patch_output}")
    endif()

    file(WRITE "${stamp_file}" "${stamp_text}")
endif()

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OMBREL_CLIENT_PATCH}")

# Point the framework's VST3 and LV2 wrapper targets at the patched copy.
foreach(kind VST3 LV2)
    set_property(TARGET juce_audio_plugin_client_${kind} PROPERTY INTERFACE_SOURCES
        "${OMBREL_CLIENT_COPY}/juce_audio_plugin_client_${kind}.cpp")
endforeach()
