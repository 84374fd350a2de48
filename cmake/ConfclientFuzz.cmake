# Fuzz targets: one harness per parser of outside input, defining
# LLVMFuzzerTestOneInput(data, size).
#
# confclient_add_fuzz_target(<name> SOURCES ... [LINK ...] CORPUS <dir> [TIMEOUT s])
#
# CORPUS is the target's folder of inputs, fuzz/<folder>/corpus/<name>/ by
# convention: seeds plus the regression inputs (regress-*) of every crash or
# hang found. An input named pending-* reproduces a fault not mended yet: it
# stays in the corpus but the replay test passes over it (rename it regress-*
# once the fault is mended).
#
# Under the fuzz build (CONFCLIENT_FUZZ, clang) this makes the libFuzzer
# program build/<preset>/fuzz/<name> (the target fuzz_targets builds them
# all); the whole tree is compiled with coverage feedback there. Otherwise, when tests are built, it makes the same
# harness with a replay main and a CTest test fuzz.<name>, labelled fuzz, that
# runs every input of the corpus once.
function(confclient_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;TIMEOUT" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES OR NOT ARG_CORPUS)
    message(FATAL_ERROR "fuzz target ${name}: SOURCES and CORPUS are required")
  endif()
  get_filename_component(corpus "${ARG_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "fuzz target ${name}: corpus folder ${corpus} does not exist")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()

  if(CONFCLIENT_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # fuzz_targets builds every fuzz program and only what they need.
    if(NOT TARGET fuzz_targets)
      add_custom_target(fuzz_targets)
    endif()
    add_dependencies(fuzz_targets ${name})
    # scripts/fuzz.sh reads the seed folder from here.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${corpus}\n")
  elseif(CONFCLIENT_TESTS)
    confclient_fuzz_replay_library()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} confclient_fuzz_replay)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# The replay main, built once for every harness of a test build.
function(confclient_fuzz_replay_library)
  if(NOT TARGET confclient_fuzz_replay)
    add_library(confclient_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/fuzz/support/replay_main.cpp)
  endif()
endfunction()
