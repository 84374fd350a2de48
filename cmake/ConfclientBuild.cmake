# Compiler flags, build types and helpers that create the project's libraries.

# The CI build type: light optimisation and little debug information, so that
# a sanitizer build stays quick to compile and link on a two-core machine.
# project() has already made these cache entries, empty, for a build type of
# CI, so an empty entry is filled in here (a value given on the command line
# is kept).
foreach(lang IN ITEMS C CXX)
  if("${CMAKE_${lang}_FLAGS_CI}" STREQUAL "")
    set(CMAKE_${lang}_FLAGS_CI "-O1 -g1" CACHE STRING "${lang} flags of the CI build type" FORCE)
  endif()
endforeach()
mark_as_advanced(CMAKE_C_FLAGS_CI CMAKE_CXX_FLAGS_CI)
# gcc collects its own garbage each time its heap grows by a third past 128
# MB; a sanitizer-instrumented test source spent a tenth of its compile time
# there. Collected less often, the heaviest sources take about 1.6 GB instead
# of 1.2 GB and compile 9 % faster. The code made is the same.
add_compile_options("$<$<AND:$<CONFIG:CI>,$<COMPILE_LANG_AND_ID:CXX,GNU>>:--param=ggc-min-expand=200;--param=ggc-min-heapsize=524288>")

add_compile_options(-Wall -Wextra)

# lld links the several hundred sanitizer-instrumented test programs about
# three times faster than the default linker; it is taken when the toolchain
# has it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" CONFCLIENT_HAVE_LLD)
if(CONFCLIENT_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
  # The compiler puts start-up code (.text.startup), code it judges cold
  # (.text.unlikely) and exit code in sections of their own; lld mixes them
  # into the rest unless told to keep them apart, as the default GNU linker
  # script does. Apart, the code a program runs at start shares fewer pages
  # with code it never runs, and fewer pages of a binary stay resident (about
  # 0.4 MB of the program's at rest).
  add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

if(CONFCLIENT_SANITIZE AND CONFCLIENT_TSAN)
  message(FATAL_ERROR "CONFCLIENT_SANITIZE and CONFCLIENT_TSAN cannot be combined")
endif()
if(CONFCLIENT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CONFCLIENT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(CONFCLIENT_FUZZ)
  # Coverage feedback from all code, not only the harnesses; each fuzz
  # program links libFuzzer itself (cmake/ConfclientFuzz.cmake).
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The usual libFuzzer convention: code may lower its work bounds in a fuzz
  # build so that the fuzzer spends its time on new inputs.
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()

# The date the SIP and H.323 stacks report as their build's: the date of
# debian/changelog's top entry (the one dpkg-buildpackage gives as
# SOURCE_DATE_EPOCH), never the clock's, so that two builds of one tree are the
# same. In the compiler's own form, "Mmm dd yyyy".
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog _changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: the top entry has no date: ${_changelog_trailer}")
endif()
set(CONFCLIENT_BUILD_DATE "${CMAKE_MATCH_2} ${CMAKE_MATCH_1} ${CMAKE_MATCH_3}")

# Debian's hardening flags (dpkg-buildflags with every hardening feature):
# the stack protector, _FORTIFY_SOURCE, format checks, a read-only relocation
# table bound at start (relro, now), programs linked position-independent
# (the compiler's default, said on the link line), and full debug
# information, which the package moves into its -dbgsym package, and
# -Wdate-time, a warning for a source that would compile the clock into a
# build. The optimisation level stays the build type's unless the packager
# asks for none (DEB_BUILD_OPTIONS=noopt gives -O0, which then replaces the
# build type's level). The build folder's own prefix map is left out (the
# folders' maps are given in the top CMakeLists.txt).
option(CONFCLIENT_DEBIAN_BUILDFLAGS "Compile and link with Debian's hardening flags (dpkg-buildflags)" OFF)
if(CONFCLIENT_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(_unoptimised OFF)
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    if("-O0" IN_LIST _flags)
      set(_unoptimised ON)
    endif()
    list(FILTER _flags EXCLUDE REGEX "^(-O.*|-ffile-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${_flags})
    else()
      add_compile_options(${_flags})
    endif()
  endforeach()
  if(_unoptimised)
    # The build type's level gives way to -O0 (a test source that names a
    # level of its own keeps it).
    foreach(lang IN ITEMS C CXX)
      string(TOUPPER "${CMAKE_BUILD_TYPE}" _type)
      string(REGEX REPLACE "(^| )-O[^ ]*" "" _level_free "${CMAKE_${lang}_FLAGS_${_type}}")
      set(CMAKE_${lang}_FLAGS_${_type} "${_level_free}")
    endforeach()
    add_compile_options(-O0)
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/LinkGraph.cmake)

# confclient_add_core_library(<name> SOURCES ... [PUBLIC_INCLUDE dir...] [PRIVATE_INCLUDE dir...] [LINK lib...])
#
# PUBLIC_INCLUDE holds the library's interface headers only; its private
# headers (PRIVATE_INCLUDE) are seen by its own sources alone, and a test
# that needs them names that folder itself.
# The core's subsystems are linked into the application and a second time
# into libsysbase. The sources are compiled once: <name> is the application's
# static library, and <name>_sysbase archives the same objects again for
# libsysbase. The twin carries the linker option that keeps its symbols out
# of the dynamic symbol table of any shared library it is linked into, so
# the singletons inside libsysbase never merge with the application's.
# LINK names other core libraries by their application name; the twin links
# their _sysbase twins. A twin is built only when something links it.
function(confclient_add_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;PRIVATE_INCLUDE;LINK;EXTERNAL" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDE})
  endif()
  set(twin ${name}_sysbase)
  add_library(${twin} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}>)
  target_link_options(${twin} INTERFACE
    "-Wl,--exclude-libs,${CMAKE_STATIC_LIBRARY_PREFIX}${twin}${CMAKE_STATIC_LIBRARY_SUFFIX}")
  target_compile_definitions(${twin} INTERFACE CONFCLIENT_IN_SYSBASE=1)
  foreach(variant IN ITEMS "" "_sysbase")
    set(t ${name}${variant})
    target_include_directories(${t} PUBLIC ${ARG_PUBLIC_INCLUDE})
    foreach(dep IN LISTS ARG_LINK)
      target_link_libraries(${t} PUBLIC ${dep}${variant})
    endforeach()
    target_link_libraries(${t} PUBLIC ${ARG_EXTERNAL})
  endforeach()
endfunction()

# confclient_add_shared_library(<deliverable> SOURCES ... EXPORT_DEFINE <DEF>)
# A media library: hidden visibility, only what the export macro marks leaves it.
function(confclient_add_shared_library name)
  cmake_parse_arguments(ARG "" "EXPORT_DEFINE" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  # The target is already called lib<name>; keep the file name libX.so, not liblibX.so.
  set_target_properties(${name} PROPERTIES
    PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_EXPORT_DEFINE)
    target_compile_definitions(${name} PRIVATE ${ARG_EXPORT_DEFINE}=1)
  endif()
  # Every symbol a media library needs must be resolved when it is linked. The
  # one exception is clang's sanitizer runtime: clang links it into programs
  # only, so its shared libraries leave those symbols to the program.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (CONFCLIENT_SANITIZE OR CONFCLIENT_TSAN)))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Checks, at configure time, that each deliverable's direct links respect the
# link graph. The built files are checked again by the link_graph test.
function(confclient_check_link_graph)
  foreach(d IN LISTS CONFCLIENT_DELIVERABLES)
    if(NOT TARGET ${d})
      continue()
    endif()
    get_target_property(libs ${d} LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    foreach(l IN LISTS libs)
      if(l IN_LIST CONFCLIENT_DELIVERABLES AND NOT l IN_LIST CONFCLIENT_ALLOWED_${d})
        message(FATAL_ERROR "link graph: ${d} must not link ${l}")
      endif()
    endforeach()
  endforeach()
endfunction()
