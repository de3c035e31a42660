# Compiler settings shared by every target of the tree.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # -Og and line tables only: the sanitizers' reports keep their symbolised stack traces, and
  # -Og keeps most of -O1's optimisations while the instrumented code compiles in about 60 %
  # of its time at -O1 (which itself took half of -O2 with full debug information). These
  # come after the build type's flags, so they win.
  add_compile_options(-Og -g1)
endif()
# ThreadSanitizer build: only the libraries and the thread-stress tests (tests/stress).
if(QUORVEL_TSAN)
  if(QUORVEL_SANITIZE)
    message(FATAL_ERROR "QUORVEL_TSAN and QUORVEL_SANITIZE cannot be combined")
  endif()
  # -O1 and line tables only: what the race reports need, cheaper to compile than -O2.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
endif()
# Coverage-guided fuzzing campaigns (tests/fuzz/README.md): g++ reports every basic block to
# the engine through tests/fuzz/afl_bridge.cpp.
set(QUORVEL_FUZZ_ENGINE "" CACHE STRING "Fuzzing engine the fuzz targets link: empty (replay driver) or afl")
if(QUORVEL_FUZZ_ENGINE STREQUAL "afl")
  add_compile_options(-fsanitize-coverage=trace-pc)
elseif(NOT QUORVEL_FUZZ_ENGINE STREQUAL "")
  message(FATAL_ERROR "QUORVEL_FUZZ_ENGINE must be empty or afl")
endif()

# Headers the manifests write (cmake/manifest.cmake), on every target's include path.
set(QUORVEL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# quorvel_object_library(name SOURCES ... [DEFINES ...])
function(quorvel_object_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  # Most of what a library source costs to compile is the headers it shares with its
  # neighbours (the standard library, nlohmann-json, the configuration's records), parsed
  # and instantiated again for every file; compiled in batches of eight, a library takes
  # about half the time. A developer rebuilding one file over and over may turn it off
  # (QUORVEL_UNITY_BUILD=OFF). Names private to a source (its unnamed namespace) must
  # therefore be unique within its library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUORVEL_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/interface/include
                             ${QUORVEL_GENERATED_DIR})
  target_compile_definitions(${name} PUBLIC ${ARG_DEFINES})
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json ${ARG_LIBS})
endfunction()
