# Native configurations and tiers, declared by the manifests:
#   recovery-core/configuration.cmake   the recovery configuration
#   tiers/<tier>/tier.cmake             one tier: its constants, its native configuration,
#                                       its recovery stage, its forms, its exports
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

# Reads `<key> = <value>;` from a constants header (for the configure-time checks).
function(quorvel_header_value out header key)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX " ${key} = ")
  if(NOT lines MATCHES " ${key} = \"?([^\"\\\\;]*)")
    message(FATAL_ERROR "${header} has no constant '${key}'")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# quorvel_native_configuration(<name> ROOT <namespace> CONFIG <header>
#                              [FORMS_OF <configuration>] [FORMS <routine=form...>])
# One compilation of native-core/: the code names the root namespace, the configuration
# is an inline namespace under it (<namespace>::<name>), so two configurations link into
# one program without a clash. FORMS_OF takes another configuration's forms first.
function(quorvel_native_configuration name)
  cmake_parse_arguments(ARG "" "ROOT;CONFIG;FORMS_OF" "FORMS" ${ARGN})
  if(NOT ARG_ROOT OR NOT ARG_CONFIG)
    message(FATAL_ERROR "native configuration ${name}: ROOT and CONFIG are required")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${ARG_CONFIG})
    message(FATAL_ERROR "native configuration ${name}: ${ARG_CONFIG} is missing")
  endif()
  quorvel_header_value(config_name ${ARG_CONFIG} name)
  if(NOT config_name STREQUAL name)
    message(FATAL_ERROR "${ARG_CONFIG} names configuration '${config_name}', its manifest '${name}'")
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

  # Everything that compiles against this configuration takes its identity from this
  # target (it is linked, never spelled again), so a front end cannot pair one
  # configuration's headers with another's objects.
  quorvel_object_library(quorvel_native_${name}
    SOURCES ${sources}
    DEFINES QUORVEL_NATIVE_ROOT=${ARG_ROOT} QUORVEL_NATIVE_CONFIGURATION=${name}
            "QUORVEL_NATIVE_CONFIG=\"${ARG_CONFIG}\""
    LIBS quorvel_multiformat)
endfunction()

# quorvel_tier(<target name> CODE <n> MODE <report mode> NATIVE <configuration>
#              RECOVERY ON|OFF [FRONT_FORMS <routine=form...>] [OMIT_EXPORTS <names...>])
# One deliverable, libquorvel_<target name>.so. Its constants header is tier.hpp beside the
# manifest; CODE, MODE and RECOVERY must agree with it (checked here).
function(quorvel_tier name)
  cmake_parse_arguments(ARG "" "CODE;MODE;NATIVE;RECOVERY" "FRONT_FORMS;OMIT_EXPORTS" ${ARGN})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  set(header ${dir}/tier.hpp)
  if(NOT TARGET quorvel_native_${ARG_NATIVE})
    message(FATAL_ERROR "tier ${name}: no native configuration '${ARG_NATIVE}'")
  endif()
  if(NOT ARG_RECOVERY MATCHES "^(ON|OFF)$")
    message(FATAL_ERROR "tier ${name}: RECOVERY must be ON or OFF")
  endif()
  quorvel_header_value(code ${header} code)
  quorvel_header_value(mode ${header} name)
  quorvel_header_value(recovery ${header} has_recovery_stage)
  set(header_recovery OFF)
  if(recovery STREQUAL "true")
    set(header_recovery ON)
  endif()
  if(NOT code STREQUAL ARG_CODE OR NOT mode STREQUAL ARG_MODE OR
     NOT header_recovery STREQUAL ARG_RECOVERY)
    message(FATAL_ERROR "tier ${name}: ${header} (code ${code}, mode ${mode}, recovery "
                        "${recovery}) disagrees with its manifest")
  endif()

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
                             ${PROJECT_SOURCE_DIR}/interface/include)
  target_compile_definitions(quorvel_${name}_internal INTERFACE ${tier_defines} ${native_defines}
                             QUORVEL_TEST_HOOKS=1)
  target_link_libraries(quorvel_${name}_internal PUBLIC nlohmann_json::nlohmann_json m)

  set_property(GLOBAL APPEND PROPERTY QUORVEL_TIERS ${name})
endfunction()
