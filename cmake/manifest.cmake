# Native configurations and tiers, declared by the manifests:
#   recovery-core/configuration.cmake   the recovery configuration
#   tiers/<tier>/tier.cmake             one tier: its native configuration, its recovery
#                                       stage, its forms, its exports
# Their values (front-end constants, native switches) are the tables of tiers/table.hpp; the
# manifests write into the build tree (${QUORVEL_GENERATED_DIR}/manifests/) what the code
# reads of them: each tier's header, which picks its column of the tables, and forms.hpp,
# which says per configuration which forms its manifest names.
#
# A routine is a source file without its extension (e.g. native-core/decoders/profile).
# Its base form is <routine>.cpp; another form lives beside it, in the same stage folder, as
# <routine>.<form>.cpp, named by what the form is, not by the tier that takes it, so a form
# several configurations take has one home. A manifest names the forms it takes as <routine>=<form>.

# The files of the base forms of a folder: every *.cpp except the form files (*.<form>.cpp).
function(quorvel_base_sources out)
  set(list)
  foreach(pattern ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${pattern})
    foreach(f ${files})
      get_filename_component(file_name ${f} NAME)
      if(NOT file_name MATCHES "^[^.]+\\.[^.]+\\.cpp$")
        list(APPEND list ${f})
      endif()
    endforeach()
  endforeach()
  list(SORT list)
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# quorvel_apply_forms(<out> <what> BASE <files...> FORMS <routine=form...>)
# Swaps each named routine's base file for its form file; a routine without a base file
# (one only some configurations have) is added. Stops on a missing form file, a malformed
# entry, or a routine given two forms.
function(quorvel_apply_forms out what)
  cmake_parse_arguments(ARG "" "" "BASE;FORMS" ${ARGN})
  set(list ${ARG_BASE})
  set(seen)
  foreach(entry ${ARG_FORMS})
    if(NOT entry MATCHES "^([A-Za-z0-9_/-]+)=([A-Za-z0-9_]+)$")
      message(FATAL_ERROR "${what}: form entry '${entry}' is not <routine>=<form>")
    endif()
    set(routine ${CMAKE_MATCH_1})
    set(form ${CMAKE_MATCH_2})
    if(routine IN_LIST seen)
      message(FATAL_ERROR "${what}: routine ${routine} is given two forms")
    endif()
    list(APPEND seen ${routine})
    set(form_file ${PROJECT_SOURCE_DIR}/${routine}.${form}.cpp)
    if(NOT EXISTS ${form_file})
      message(FATAL_ERROR "${what}: form file ${routine}.${form}.cpp is missing")
    endif()
    list(REMOVE_ITEM list ${PROJECT_SOURCE_DIR}/${routine}.cpp)
    list(APPEND list ${form_file})
  endforeach()
  set(${out} ${list} PARENT_SCOPE)
  set(${out}_FORMS ${ARG_FORMS} PARENT_SCOPE)
endfunction()

# quorvel_native_configuration(<name> ROOT <namespace>
#                              [FORMS_OF <configuration>] [FORMS <routine=form...>])
# One compilation of native-core/: the code names the root namespace, the configuration
# is an inline namespace under it (<namespace>::<name>), so two configurations link into
# one program without a clash. Its switches are the column <name> of the switch table
# (tiers/table.hpp). FORMS_OF takes another configuration's forms first.
function(quorvel_native_configuration name)
  cmake_parse_arguments(ARG "" "ROOT;FORMS_OF" "FORMS" ${ARGN})
  if(NOT ARG_ROOT)
    message(FATAL_ERROR "native configuration ${name}: ROOT is required")
  endif()
  # (A manifest still naming a switch header: the switches are the table's column now.)
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "native configuration ${name}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(forms)
  if(ARG_FORMS_OF)
    get_property(forms GLOBAL PROPERTY QUORVEL_NATIVE_FORMS_${ARG_FORMS_OF})
    if(NOT TARGET quorvel_native_${ARG_FORMS_OF})
      message(FATAL_ERROR "native configuration ${name}: no configuration ${ARG_FORMS_OF} to take forms of")
    endif()
  endif()
  list(APPEND forms ${ARG_FORMS})
  # Native code lives in stage folders (native-core/<stage>/); a source left at the top
  # would silently belong to no stage, so it stops the configure instead.
  file(GLOB stray CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/native-core/*.cpp)
  if(stray)
    message(FATAL_ERROR "native-core/: ${stray} belongs in a stage folder (native-core/<stage>/)")
  endif()
  quorvel_base_sources(base native-core/*/*.cpp)
  quorvel_apply_forms(sources "native configuration ${name}" BASE ${base} FORMS ${forms})
  set_property(GLOBAL PROPERTY QUORVEL_NATIVE_FORMS_${name} ${forms})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_NATIVE_CONFIGURATIONS ${name})

  # Everything that compiles against this configuration takes its identity from this
  # target (it is linked, never spelled again), so a front end cannot pair one
  # configuration's headers with another's objects.
  quorvel_object_library(quorvel_native_${name}
    SOURCES ${sources}
    DEFINES QUORVEL_NATIVE_ROOT=${ARG_ROOT} QUORVEL_NATIVE_CONFIGURATION=${name}
    LIBS quorvel_multiformat)
endfunction()

# quorvel_tier(<target name> CODE <n> MODE <report mode> NATIVE <configuration>
#              RECOVERY ON|OFF [FRONT_FORMS <routine=form...>] [OMIT_EXPORTS <names...>])
# One deliverable, libquorvel_<target name>.so. Its constants are the column <target name> of
# the tier table (tiers/table.hpp); the header written here picks it, and CODE, MODE and
# RECOVERY must agree with it (checked where the front end compiles).
function(quorvel_tier name)
  cmake_parse_arguments(ARG "" "CODE;MODE;NATIVE;RECOVERY" "FRONT_FORMS;OMIT_EXPORTS" ${ARGN})
  file(RELATIVE_PATH manifest ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  if(NOT TARGET quorvel_native_${ARG_NATIVE})
    message(FATAL_ERROR "tier ${name}: no native configuration '${ARG_NATIVE}'")
  endif()
  if(NOT ARG_RECOVERY MATCHES "^(ON|OFF)$")
    message(FATAL_ERROR "tier ${name}: RECOVERY must be ON or OFF")
  endif()
  set(recovery false)
  if(ARG_RECOVERY)
    set(recovery true)
  endif()
  set(header manifests/tier_${name}.hpp)
  file(CONFIGURE OUTPUT ${QUORVEL_GENERATED_DIR}/${header} @ONLY CONTENT
"// Written from ${manifest} by quorvel_tier (cmake/manifest.cmake): change the manifest or
// the tier table (tiers/table.hpp), not this file.
#pragma once
#include \"tiers/table.hpp\"

namespace quorvel {
// The ${name} library's front-end constants: its column of the tier table, with its native
// configuration's forms.
using tier = tiers::Constants<tiers::Tier::${name}, tiers::Native::${ARG_NATIVE}>;
static_assert(tier::code == ${ARG_CODE} && tier::name == \"${ARG_MODE}\" &&
                  tier::has_recovery_stage == ${recovery},
              \"${manifest} (CODE, MODE, RECOVERY) disagrees with the tier table\");
}  // namespace quorvel
")

  quorvel_apply_forms(front "tier ${name}" BASE ${QUORVEL_FRONT_PER_TIER} FORMS ${ARG_FRONT_FORMS})
  set(tier_defines "QUORVEL_TIER_HEADER=\"${header}\"")
  # The routines that see no test seam (a form of one takes its place), compiled once for both
  # builds below.
  set(hook_free)
  foreach(f ${front})
    string(REGEX REPLACE "\\.[A-Za-z0-9_]+\\.cpp$" ".cpp" base_file ${f})
    if(base_file IN_LIST QUORVEL_FRONT_HOOK_FREE)
      list(APPEND hook_free ${f})
    endif()
  endforeach()
  list(REMOVE_ITEM front ${hook_free})
  quorvel_object_library(quorvel_front_${name}_shared
    SOURCES ${hook_free} DEFINES ${tier_defines} LIBS quorvel_native_${ARG_NATIVE})
  target_compile_definitions(quorvel_front_${name}_shared PRIVATE QUORVEL_HOOK_FREE=1)
  # The shipped front end, and the one the in-process tests link: the same files with the
  # scripted seams and overrides compiled in. Only the tests build the second.
  foreach(variant "" _hooks)
    quorvel_object_library(quorvel_front_${name}${variant}
      SOURCES ${front} DEFINES ${tier_defines} LIBS quorvel_native_${ARG_NATIVE})
    if(variant)
      target_compile_definitions(quorvel_front_${name}${variant} PUBLIC QUORVEL_TEST_HOOKS=1)
      target_sources(quorvel_front_${name}${variant} PRIVATE ${QUORVEL_FRONT_HOOKS})
      set_target_properties(quorvel_front_${name}${variant} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    set(objects${variant} $<TARGET_OBJECTS:quorvel_front_${name}${variant}>
        $<TARGET_OBJECTS:quorvel_front_${name}_shared>
        $<TARGET_OBJECTS:quorvel_front_once> $<TARGET_OBJECTS:quorvel_native_${ARG_NATIVE}>
        $<TARGET_OBJECTS:quorvel_multiformat> $<TARGET_OBJECTS:quorvel_common>)
    if(ARG_RECOVERY)
      list(APPEND objects${variant} $<TARGET_OBJECTS:quorvel_recovery_stage${variant}>
           $<TARGET_OBJECTS:quorvel_recovery_bridge> $<TARGET_OBJECTS:quorvel_native_recovery>)
    endif()
  endforeach()

  # The version script: the export template less the names this tier leaves out.
  file(STRINGS ${PROJECT_SOURCE_DIR}/interface/exports.map.in template)
  set(map_text)
  set(omitted ${ARG_OMIT_EXPORTS})
  foreach(line IN LISTS template)
    if(line MATCHES "^ +([a-z_0-9]+);$" AND CMAKE_MATCH_1 IN_LIST ARG_OMIT_EXPORTS)
      list(REMOVE_ITEM omitted ${CMAKE_MATCH_1})
      continue()
    endif()
    string(APPEND map_text "${line}\n")
  endforeach()
  if(omitted)
    message(FATAL_ERROR "tier ${name}: OMIT_EXPORTS names no export of the template: ${omitted}")
  endif()
  set(map ${PROJECT_BINARY_DIR}/exports/${name}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${map_text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/interface/exports.map.in)

  # The deliverable: exactly the C interface exported, the C++ runtime linked in.
  add_library(quorvel_${name} SHARED ${objects})
  set_target_properties(quorvel_${name} PROPERTIES LINK_DEPENDS ${map}
                        QUORVEL_EXPORT_MAP ${map} QUORVEL_MODE ${ARG_MODE})
  # The handle registry and the lookup tables live until the process ends, so the
  # library is never unloaded (dlclose leaves it mapped).
  target_link_options(quorvel_${name} PRIVATE
    -Wl,--version-script=${map} -Wl,--no-undefined -Wl,-z,defs -Wl,-z,nodelete)
  if(NOT QUORVEL_SANITIZE)
    target_link_options(quorvel_${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_libraries(quorvel_${name} PRIVATE m)

  # The test build's objects as a static archive, for tests that reach internal seams.
  add_library(quorvel_${name}_internal STATIC EXCLUDE_FROM_ALL ${objects_hooks})
  get_target_property(native_defines quorvel_native_${ARG_NATIVE} INTERFACE_COMPILE_DEFINITIONS)
  target_include_directories(quorvel_${name}_internal PUBLIC ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/interface/include ${QUORVEL_GENERATED_DIR})
  target_compile_definitions(quorvel_${name}_internal INTERFACE ${tier_defines} ${native_defines}
                             QUORVEL_TEST_HOOKS=1)
  target_link_libraries(quorvel_${name}_internal PUBLIC nlohmann_json::nlohmann_json m)

  set_property(GLOBAL APPEND PROPERTY QUORVEL_TIERS ${name})
endfunction()

# quorvel_write_forms(): after every manifest, manifests/forms.hpp: per native configuration,
# for every form file of native-core/ (<routine>.<form>.cpp), whether its manifest names it,
# as tiers::Forms<configuration>::<routine>_<form>. The switches a form brings read these, so
# the manifest is the one place that says them.
function(quorvel_write_forms)
  get_property(configurations GLOBAL PROPERTY QUORVEL_NATIVE_CONFIGURATIONS)
  file(GLOB form_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/native-core/*/*.*.cpp)
  list(SORT form_files)
  set(entries)
  set(names)
  foreach(f ${form_files})
    if(NOT f MATCHES "^(native-core/[^/]+/([^/.]+))\\.([^/.]+)\\.cpp$")
      continue()
    endif()
    set(constant ${CMAKE_MATCH_2}_${CMAKE_MATCH_3})
    if(constant IN_LIST names)
      message(FATAL_ERROR "form files: two of them are ${constant} (${f})")
    endif()
    list(APPEND names ${constant})
    list(APPEND entries "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
  endforeach()
  set(text "// Written from the manifests by quorvel_write_forms (cmake/manifest.cmake): change a
// manifest's FORMS, not this file. Included by tiers/table.hpp.
#pragma once

namespace quorvel::tiers {
")
  foreach(configuration ${configurations})
    get_property(forms GLOBAL PROPERTY QUORVEL_NATIVE_FORMS_${configuration})
    string(APPEND text "
template <>
struct Forms<Native::${configuration}> {
")
    foreach(entry constant IN ZIP_LISTS entries names)
      set(taken false)
      if(entry IN_LIST forms)
        set(taken true)
      endif()
      string(APPEND text "  static constexpr bool ${constant} = ${taken};  // ${entry}\n")
    endforeach()
    string(APPEND text "};\n")
  endforeach()
  string(APPEND text "
}  // namespace quorvel::tiers
")
  file(CONFIGURE OUTPUT ${QUORVEL_GENERATED_DIR}/manifests/forms.hpp CONTENT "${text}" @ONLY)
endfunction()
