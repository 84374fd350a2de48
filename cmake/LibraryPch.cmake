# Precompiled headers for the project's own libraries (GCC and clang builds).
#
# Most of a library source's compile time in the CI build is spent parsing
# the standard headers and, in the user interface, Qt's: on a two-core machine
# without a compiler cache that was several minutes of the build. Every C++
# library of the project (static, shared or object) therefore reuses one of
# two precompiled headers, made once per build: the standard headers below, or
# those and the Qt headers below for a library that links Qt Widgets. The
# headers are parsed first, before the source's own includes, so a source
# must not depend on a macro it defines before a standard or Qt header
# (none does). GCC takes a precompiled header only when the macros and code
# options it was made with match (-Winvalid-pch says so in the build log and
# the header is then parsed from its text); test programs have their own
# (cmake/ConfclientTesting.cmake): one with Qt's headers as well made no
# difference to theirs, whose time is code generation.
#
# Clang takes a precompiled header only for the symbol visibility it was
# made with, so in a clang build (the CI build) the shared media libraries,
# which hide theirs, reuse a third header made with hidden visibility. The
# thread-safety check of scripts/test.sh parses every header of every source
# it checks, so a source that forgets an include it needs still fails there.
option(CONFCLIENT_LIBRARY_PCH "Libraries reuse a precompiled header of the standard (and Qt) headers" ON)

if(CONFCLIENT_LIBRARY_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Some dependencies' pkg-config flags define _REENTRANT (libpulse's), which
  # a precompiled header must be made with to fit: every C++ source defines
  # it. g++ always defines _GNU_SOURCE, under which glibc takes _REENTRANT
  # as a no-op, so no source sees anything else.
  add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:_REENTRANT>)
endif()

# In the sanitizer build the test programs and the user interface's libraries
# are compiled without optimisation: most of their compile time was code
# generation, and what they run (test bodies, widgets, presenters) is not what
# the tests wait on; the media and call libraries keep the build's -O1.
if(CONFCLIENT_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "CI")
  set(CONFCLIENT_UNOPTIMISED_FLAGS -O0)
else()
  set(CONFCLIENT_UNOPTIMISED_FLAGS)
endif()

set(CONFCLIENT_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <functional> <list> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility>
  <vector>)
# The Qt headers the user interface's sources include most. No application
# class among them: <QApplication> defines qApp as a QApplication, which a
# source that includes only <QCoreApplication> must not get (its qApp may be
# a QCoreApplication, as in the tests).
set(CONFCLIENT_PCH_QT_HEADERS
  <QtCore/QDir> <QtCore/QFile> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList>
  <QtCore/QTimer> <QtCore/QVariant> <QtGui/QColor> <QtGui/QFont> <QtGui/QImage> <QtGui/QMouseEvent>
  <QtGui/QPainter> <QtGui/QPainterPath> <QtWidgets/QAbstractButton> <QtWidgets/QHBoxLayout>
  <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)

# In the sanitizer build the libraries' C++ sources are compiled as unity
# sources of up to this many files each: the project headers they share were
# parsed once per file, about 40 % of a library source's compile time there.
# Batches of 16 (with the test programs' batches of 16) took about a tenth
# less compile time than batches of 8, and no compile step more memory.
# The run and package builds compile each file on its own, and the clang
# passes (the thread-safety check, the syntax pass) still parse every file
# alone, so a file that forgets an include still fails there.
if(CONFCLIENT_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "CI")
  set(_unity_default 16)
else()
  set(_unity_default 0)
endif()
set(CONFCLIENT_LIBRARY_UNITY_BATCH ${_unity_default} CACHE STRING "Library sources per unity source (0: no unity build)")
# Libraries compiled file by file: programs that link only a few of their
# objects (the DNS and timer benchmarks and fuzzers of the SIP agent, the call
# service's benchmark without H.323) would pull in their neighbours with them.
set(CONFCLIENT_LIBRARY_UNITY_SKIP sip_ua talkd CACHE STRING "Libraries compiled file by file")
include(${CMAKE_CURRENT_LIST_DIR}/LibraryUnityExceptions.cmake)

# The compiler cache keeps a compilation that uses a precompiled header only
# when the preprocessor output names it (see the launcher's sloppiness in the
# top-level CMakeLists.txt).
if(CCACHE_PROGRAM)
  set(CONFCLIENT_PCH_CACHE_FLAGS -fpch-preprocess)
else()
  set(CONFCLIENT_PCH_CACHE_FLAGS)
endif()

# The targets a target links, directly or through the libraries it links.
function(_confclient_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    set(links)
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${t} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endforeach()
    foreach(l IN LISTS links)
      # $<LINK_ONLY:x> and similar wrappers name the library they wrap.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" l "${l}")
      if(TARGET ${l} AND NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every library
# exists (after cmake/LayerMap.cmake, whose target walk it takes).
function(confclient_library_pch)
  if(NOT CONFCLIENT_LIBRARY_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(donor_dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  add_library(confclient_std_pch OBJECT ${donor_dir}/library_pch.cpp)
  target_precompile_headers(confclient_std_pch PRIVATE ${CONFCLIENT_PCH_STD_HEADERS})
  target_compile_options(confclient_std_pch PRIVATE ${CONFCLIENT_PCH_CACHE_FLAGS})
  # Clang takes a header only for the symbol visibility it was made with: the
  # shared media libraries, which hide their symbols, take one made so.
  set(hidden_donor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_library(confclient_hidden_pch OBJECT ${donor_dir}/library_pch.cpp)
    set_target_properties(confclient_hidden_pch PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_precompile_headers(confclient_hidden_pch PRIVATE ${CONFCLIENT_PCH_STD_HEADERS})
    target_compile_options(confclient_hidden_pch PRIVATE ${CONFCLIENT_PCH_CACHE_FLAGS})
    set(hidden_donor confclient_hidden_pch)
  endif()
  set(qt_donor)
  # Qt was found in the user interface's folders; its targets are seen here
  # once it is found in this folder too.
  find_package(Qt6 QUIET COMPONENTS Widgets)
  if(TARGET Qt6::Widgets)
    add_library(confclient_qt_pch OBJECT ${donor_dir}/library_pch.cpp)
    target_link_libraries(confclient_qt_pch PRIVATE Qt6::Widgets)
    target_precompile_headers(confclient_qt_pch PRIVATE ${CONFCLIENT_PCH_STD_HEADERS} ${CONFCLIENT_PCH_QT_HEADERS})
    target_compile_options(confclient_qt_pch PRIVATE ${CONFCLIENT_PCH_CACHE_FLAGS} ${CONFCLIENT_UNOPTIMISED_FLAGS})
    set(qt_donor confclient_qt_pch)
  endif()

  # Every target of the project (cmake/LayerMap.cmake).
  _confclient_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$" OR t MATCHES "^confclient_(std|qt|hidden)_pch$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(cxx FALSE)
    set(c_sources)
    foreach(s IN LISTS sources)
      if(s MATCHES "^\\$<")
        continue()
      elseif(s MATCHES "\\.(cpp|cc|cxx)$")
        set(cxx TRUE)
      elseif(s MATCHES "\\.c$")
        if(NOT IS_ABSOLUTE ${s})
          set(s ${source_dir}/${s})
        endif()
        list(APPEND c_sources ${s})
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    # The header is C++: a C source of the library parses its own headers.
    if(c_sources)
      set_source_files_properties(${c_sources} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    _confclient_link_closure(${t} closure)
    set(donor confclient_std_pch)
    if(qt_donor AND (Qt6::Widgets IN_LIST closure OR Qt::Widgets IN_LIST closure))
      set(donor ${qt_donor})
      target_compile_options(${t} PRIVATE ${CONFCLIENT_UNOPTIMISED_FLAGS})
    endif()
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    get_target_property(inlines_hidden ${t} VISIBILITY_INLINES_HIDDEN)
    if(hidden_donor AND visibility STREQUAL "hidden" AND inlines_hidden AND donor STREQUAL "confclient_std_pch")
      set(donor ${hidden_donor})
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (visibility OR inlines_hidden))
      # Any other visibility parses its own headers.
      set(donor)
    endif()
    if(donor)
      target_precompile_headers(${t} REUSE_FROM ${donor})
      target_compile_options(${t} PRIVATE ${CONFCLIENT_PCH_CACHE_FLAGS})
    endif()
    if(CONFCLIENT_LIBRARY_UNITY_BATCH GREATER 0 AND NOT t IN_LIST CONFCLIENT_LIBRARY_UNITY_SKIP)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CONFCLIENT_LIBRARY_UNITY_BATCH})
      # A batch includes its sources as headers: a structure of one source
      # with a member of another source's file-local type is then taken for
      # a header's type that uses an anonymous namespace, which it is not.
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      if(c_sources)
        set_source_files_properties(${c_sources} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
      foreach(s IN LISTS sources)
        if(s MATCHES "^\\$<")
          continue()
        endif()
        set(path ${s})
        if(NOT IS_ABSOLUTE ${path})
          set(path ${source_dir}/${path})
        endif()
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
        if(rel IN_LIST CONFCLIENT_LIBRARY_UNITY_SKIP_SOURCES)
          set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
