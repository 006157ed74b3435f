# A few framework sources are compiled from patched copies of their modules; everything else keeps coming
# from the system's framework package unchanged. The patches live in cmake/patches/<module>/, one concern
# each, every one opening with a header in the DEP-3 form (Description, Forwarded, Last-Update) that says
# what it changes and why, and whether it is a candidate to offer upstream. They are plain LF text, applied
# in the order listed below at configure time to a copy in <build>/patched-framework/<module>, and the
# module's targets are pointed at the copy. Configuring stops with a clear message when one no longer
# applies (docs/framework.md).

find_program(OMBREL_PATCH_PROGRAM patch)
if(NOT OMBREL_PATCH_PROGRAM)
    message(FATAL_ERROR "The 'patch' program is needed to build the patched framework sources (apt-get install patch).")
endif()

# ombrel_patch_framework_module(<module> TARGETS <targets> FILES <sources> PATCHES <patches>)
# Copies <module>, normalises the CRLF line endings of FILES (the sources the patches touch), applies
# PATCHES in order and points the INTERFACE_SOURCES of TARGETS at the copy. The copy is only remade when a
# patch or the framework package changes, so reconfiguring does not rebuild the module.
function(ombrel_patch_framework_module module)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS;FILES;PATCHES")
    set(source "${JUCE_MODULES_DIR}/${module}")
    set(root "${CMAKE_BINARY_DIR}/patched-framework/${module}")
    set(copy "${root}/${module}")

    set(patch_hashes "")
    foreach(patch_file IN LISTS arg_PATCHES)
        file(SHA256 "${patch_file}" patch_hash)
        list(APPEND patch_hashes "${patch_hash}")
    endforeach()
    set(stamp_text "${JUCE_VERSION} ${source} ${patch_hashes}")
    set(stamp_file "${root}/.patched")
    set(existing_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" existing_stamp)
    endif()

    if(NOT existing_stamp STREQUAL stamp_text)
        file(REMOVE_RECURSE "${root}")
        file(COPY "${source}" DESTINATION "${root}")

        foreach(relative IN LISTS arg_FILES)
            file(READ "${copy}/${relative}" contents)
            string(REPLACE "\r\n" "\n" contents "${contents}")
            file(WRITE "${copy}/${relative}" "${contents}")
        endforeach()

        foreach(patch_file IN LISTS arg_PATCHES)
            execute_process(
                COMMAND "${OMBREL_PATCH_PROGRAM}" --batch --forward --silent -p1 -i "${patch_file}"
                WORKING_DIRECTORY "${root}"
                RESULT_VARIABLE patch_result
                OUTPUT_VARIABLE patch_output
                ERROR_VARIABLE patch_output)

            if(NOT patch_result EQUAL 0)
                file(REMOVE_RECURSE "${root}")
                message(FATAL_ERROR
                    "${patch_file} no longer applies to the framework's ${module} module in ${source} "
                    "(framework package updated?). Update it for the installed version.\n${patch_output}")
            endif()
        endforeach()

        file(WRITE "${stamp_file}" "${stamp_text}")
    endif()

    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_PATCHES})

    foreach(target IN LISTS arg_TARGETS)
        get_target_property(sources ${target} INTERFACE_SOURCES)
        string(REPLACE "${source}/" "${copy}/" sources "${sources}")
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${sources}")
    endforeach()
endfunction()

set(patches "${PROJECT_SOURCE_DIR}/cmake/patches")

ombrel_patch_framework_module(juce_audio_plugin_client
    TARGETS juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2
    FILES VST3/juce_VST3_Wrapper.cpp LV2/juce_LV2_Client.cpp
    PATCHES
        "${patches}/juce_audio_plugin_client/stored-state.patch"
        "${patches}/juce_audio_plugin_client/lv2-1-optional-features.patch"
        "${patches}/juce_audio_plugin_client/lv2-2-input-bounds.patch"
        "${patches}/juce_audio_plugin_client/lv2-3-patch-get.patch"
        "${patches}/juce_audio_plugin_client/lv2-4-parameter-ports.patch"
        "${patches}/juce_audio_plugin_client/lv2-5-turtle.patch"
        "${patches}/juce_audio_plugin_client/lv2-6-latency-on-connect.patch"
        "${patches}/juce_audio_plugin_client/lv2-7-editor-ports.patch")

set(graphics_files image_formats/juce_GIFLoader.cpp)
set(graphics_patches "${patches}/juce_graphics/gif-first-code.patch")
if(WIN32)
    list(APPEND graphics_files image_formats/juce_JPEGLoader.cpp)
    list(APPEND graphics_patches "${patches}/juce_graphics/mingw-system-jpeg.patch")
endif()
ombrel_patch_framework_module(juce_graphics
    TARGETS juce_graphics
    FILES ${graphics_files}
    PATCHES ${graphics_patches})
