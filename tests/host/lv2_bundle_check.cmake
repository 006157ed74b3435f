# Looks at the built LV2 bundle with lilv's command-line tools, the way an LV2 host's scanner sees it.
#
#   cmake -DLV2_BUNDLE=<.../Ombrel.lv2> -DLV2_URI=<plug-in URI> -DPRODUCT_NAME=<name> -DVENDOR_NAME=<name>
#         -DVENDOR_WEBSITE=<address> -DVENDOR_EMAIL=<address> -DLV2LS=<lv2ls> -DLV2INFO=<lv2info>
#         [-DLV2_VALIDATE=<lv2_validate>] -P lv2_bundle_check.cmake
# (the identity as cmake/Identity.cmake defines it)

cmake_minimum_required(VERSION 3.22)

foreach(required LV2_BUNDLE LV2_URI PRODUCT_NAME VENDOR_NAME VENDOR_WEBSITE VENDOR_EMAIL LV2LS LV2INFO)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "lv2_bundle_check.cmake needs -D${required}=...")
    endif()
endforeach()

if(NOT IS_DIRECTORY "${LV2_BUNDLE}")
    message(FATAL_ERROR "No LV2 bundle at ${LV2_BUNDLE}: build the Ombrel_LV2 target first.")
endif()

# Only the built bundle is visible to the tools.
get_filename_component(search_folder "${LV2_BUNDLE}" DIRECTORY)
set(ENV{LV2_PATH} "${search_folder}")

set(failures "")

execute_process(COMMAND "${LV2LS}" RESULT_VARIABLE result OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lv2ls failed (${result}):\n${errors}")
endif()
string(REGEX MATCHALL "[^\n]+" listed_uris "${listed}")
if(NOT LV2_URI IN_LIST listed_uris)
    message(FATAL_ERROR "lv2ls does not list ${LV2_URI}; it lists:\n${listed}")
endif()

execute_process(COMMAND "${LV2INFO}" "${LV2_URI}" RESULT_VARIABLE result OUTPUT_VARIABLE info ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lv2info ${LV2_URI} failed (${result}):\n${errors}")
endif()

# The identity's texts, with the characters that mean something in a regular expression escaped.
foreach(text PRODUCT_NAME VENDOR_NAME VENDOR_WEBSITE VENDOR_EMAIL)
    string(REGEX REPLACE "([][.*+?^$(){}|\\])" "\\\\\\1" ${text}_PATTERN "${${text}}")
endforeach()

if(NOT info MATCHES "\n[ \t]*Name:[ \t]+${PRODUCT_NAME_PATTERN}\n")
    list(APPEND failures "the name is not \"${PRODUCT_NAME}\"")
endif()
if(NOT info MATCHES "\n[ \t]*Author:[ \t]+${VENDOR_NAME_PATTERN}\n")
    list(APPEND failures "the author is not \"${VENDOR_NAME}\"")
endif()
if(NOT info MATCHES "\n[ \t]*Author Homepage:[ \t]+${VENDOR_WEBSITE_PATTERN}\n")
    list(APPEND failures "the author's homepage is not ${VENDOR_WEBSITE}")
endif()
# The framework version in use writes the address as a relative IRI, which lilv resolves against
# the bundle (file:///.../Ombrel.lv2/<address>); a mailto: address is what it should be.
if(NOT info MATCHES "\n[ \t]*Author Email:[ \t]+(mailto:|[^\n]*/)${VENDOR_EMAIL_PATTERN}\n")
    list(APPEND failures "the author's e-mail is not ${VENDOR_EMAIL}")
endif()

# The class hosts list the plug-in under. lilv names classes only with LV2's own core.lv2 bundle in sight
# (Debian package lv2-dev), so lv2info is asked again with that one beside.
if(EXISTS "/usr/lib/lv2/core.lv2/manifest.ttl")
    set(core_folder "${search_folder}/../lv2-core-for-lv2info")
    file(REMOVE_RECURSE "${core_folder}")
    file(MAKE_DIRECTORY "${core_folder}")
    file(CREATE_LINK "/usr/lib/lv2/core.lv2" "${core_folder}/core.lv2" SYMBOLIC)
    set(ENV{LV2_PATH} "${search_folder}:${core_folder}")
    execute_process(COMMAND "${LV2INFO}" "${LV2_URI}" OUTPUT_VARIABLE classified ERROR_QUIET)
    set(ENV{LV2_PATH} "${search_folder}")
    file(REMOVE_RECURSE "${core_folder}")
    if(NOT classified MATCHES "\n[ \t]*Class:[ \t]+Distortion Plugin\n")
        list(APPEND failures "lilv does not list the plug-in as a Distortion Plugin")
    endif()
else()
    message(WARNING "/usr/lib/lv2/core.lv2 not found (Debian package lv2-dev): the LV2 class is not checked.")
endif()

# Sort the ports by kind: every "Port N:" section lists its classes under "Type:".
string(REGEX MATCHALL "Port [0-9]+:\n([ \t]+[^\n]*\n)+" ports "${info}\n")
set(audio_inputs 0)
set(audio_outputs 0)
set(midi_ports 0)
foreach(port IN LISTS ports)
    if(port MATCHES "lv2core#AudioPort")
        if(port MATCHES "lv2core#InputPort")
            math(EXPR audio_inputs "${audio_inputs} + 1")
        elseif(port MATCHES "lv2core#OutputPort")
            math(EXPR audio_outputs "${audio_outputs} + 1")
        endif()
    endif()
    if(port MATCHES "midi#MidiEvent|ns/ext/event#EventPort")
        math(EXPR midi_ports "${midi_ports} + 1")
    endif()
endforeach()

if(NOT audio_inputs EQUAL 2)
    list(APPEND failures "${audio_inputs} audio inputs instead of 2")
endif()
if(NOT audio_outputs EQUAL 2)
    list(APPEND failures "${audio_outputs} audio outputs instead of 2")
endif()
if(NOT midi_ports EQUAL 0)
    list(APPEND failures "${midi_ports} MIDI ports instead of none")
endif()

# Hosts with generic controls (Ardour, jalv.gtk3) see Gain as an LV2 parameter (patch:writable, set
# through the atom port); lv2info does not print parameters, so the bundle's data is read instead.
file(GLOB data_files "${LV2_BUNDLE}/*.ttl")
set(data "")
foreach(file IN LISTS data_files)
    file(READ "${file}" contents)
    string(APPEND data "${contents}\n")
endforeach()
if(NOT data MATCHES "plug:Gain[ \t\n]+a lv2:Parameter[ \t\n]*;[ \t\n]*rdfs:label \"Gain\"")
    list(APPEND failures "the bundle declares no parameter plug:Gain labelled \"Gain\"")
endif()
if(NOT data MATCHES "patch:writable[ \t\n]+plug:Gain")
    list(APPEND failures "plug:Gain is not writable by the host")
endif()

# Hosts that only set control ports (ecasound, lv2file, jalv's console) reach Gain through a control port
# of the same symbol, with the knob's range.
set(gain_port "")
foreach(port IN LISTS ports)
    if(port MATCHES "Symbol:[ \t]+Gain\n")
        set(gain_port "${port}")
    endif()
endforeach()
if(NOT gain_port)
    list(APPEND failures "no port with the symbol Gain")
elseif(NOT gain_port MATCHES "lv2core#ControlPort" OR NOT gain_port MATCHES "lv2core#InputPort"
       OR NOT gain_port MATCHES "Minimum:[ \t]+0(\.0+)?\n" OR NOT gain_port MATCHES "Maximum:[ \t]+1(\.0+)?\n")
    list(APPEND failures "the Gain port is not a control input from 0 to 1:\n${gain_port}")
endif()

# Every preset a host lists has a name (the plug-in has no programs of its own, so none at all).
if(info MATCHES "\n[ \t]*Presets:[ \t]*\n[ \t]+[^\n]")
    string(REGEX MATCH "\n[ \t]*Presets:[ \t]*\n([ \t]+[^\n]*\n)+" presets "${info}")
    list(APPEND failures "hosts list presets:${presets}")
endif()

# The bundle's data passes lv2_validate, which checks it against the installed LV2 vocabularies (Debian
# packages lv2-dev and sordi).
if(LV2_VALIDATE)
    execute_process(COMMAND "${LV2_VALIDATE}" ${data_files}
        RESULT_VARIABLE result OUTPUT_VARIABLE validated ERROR_VARIABLE validated)
    if(NOT result EQUAL 0 OR validated MATCHES "error:|warning:")
        list(APPEND failures "lv2_validate reports (${result}):\n${validated}")
    endif()
endif()

if(failures)
    list(JOIN failures "\n  " report)
    message(FATAL_ERROR "The LV2 bundle ${LV2_BUNDLE}:\n  ${report}\n\nlv2info printed:\n${info}")
endif()

message(STATUS "lilv sees ${LV2_URI}: Ombrel by Talvex, ${audio_inputs} audio in, ${audio_outputs} audio out, "
               "parameter and control port Gain, no presets")
