# confclient_core_folder(<name> [LINK core-lib...] [EXTERNAL lib...])
# Makes a core library from every .cpp of the current folder (and its xInc/),
# with the folder as public include directory, and a GoogleTest program
# <name>_tests from tests/*.cpp when there are any.
function(confclient_core_folder name)
  cmake_parse_arguments(ARG "" "" "LINK;EXTERNAL;TEST_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  confclient_add_core_library(${name}
    SOURCES ${sources}
    PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}
    LINK ${ARG_LINK}
    EXTERNAL ${ARG_EXTERNAL})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    confclient_add_gtest(${name}_tests SOURCES ${test_sources} LINK ${name} ${ARG_TEST_LINK})
  endif()
endfunction()
