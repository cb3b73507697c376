# One static library per source folder; the sources are every .cpp in it,
# so adding a file needs no edit here.
function(k2_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${dir}/*.h)
  list(FILTER _src EXCLUDE REGEX ".*/main\\.cpp$")
  if(_src)
    add_library(${name} STATIC ${_src} ${_hdr})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# With K2_UNITY_BUILD a target's files are compiled as one source file: Qt's,
# GoogleTest's and the project's headers are then parsed, and their templates
# instantiated, once per folder instead of once per file. Names in anonymous
# namespaces must then differ between the files of the folder; a file that
# must keep such a name is compiled on its own (SKIP_UNITY_BUILD_INCLUSION in
# the folder's CMakeLists.txt). The form folders (modules/ui, methods, app)
# are not unity-built: their files share helper names by habit.
function(k2_unity target)
  get_target_property(_type ${target} TYPE)
  if(K2_UNITY_BUILD AND NOT _type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# Options for the test sources only. The address build checks the program's
# own code for undefined behaviour; the test sources (GoogleTest's macros) are
# left out of that check: it nearly doubled their compile time for no finding
# in the code under test. K2_TEST_CXX_FLAGS comes last, so an -O there wins
# over the build type's (test.sh compiles the tests at -Og; the program's
# code keeps the build type's level).
set(K2_TEST_CXX_FLAGS "" CACHE STRING "Compile options added for the test sources, e.g. -Og")
function(k2_test_compile_options target)
  if(K2_SANITIZE STREQUAL "asan")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  separate_arguments(_flags UNIX_COMMAND "${K2_TEST_CXX_FLAGS}")
  target_compile_options(${target} PRIVATE ${_flags})
endfunction()

# One GoogleTest executable per test folder, each test run as its own CTest case,
# each folder one unity file (k2_unity). The shared main is compiled once for
# all of them.
function(k2_test_folder name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  if(NOT TARGET k2_testmain)
    add_library(k2_testmain OBJECT ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
    set_target_properties(k2_testmain PROPERTIES AUTOMOC OFF)
    target_link_libraries(k2_testmain PUBLIC Qt6::Widgets GTest::gtest)
    k2_test_compile_options(k2_testmain)
  endif()
  add_executable(${name} ${_src})
  set_target_properties(${name} PROPERTIES K2_TEST ON)
  k2_unity(${name})
  if(K2_UNITY_BUILD)
    # Included into the unity file, a test file is no longer the main file, and
    # GCC then warns about every TEST_F on a fixture in an anonymous namespace.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Shipped files are found from the source folder: __FILE__ is relative under ccache.
  target_compile_definitions(${name} PRIVATE K2_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE k2_testmain ${ARGN} GTest::gtest GTest::gmock Qt6::Test)
  k2_test_compile_options(${name})
  # CTest starts the costliest tests first when it has no times of its own
  # yet (a fresh clone): the long end-to-end runs then overlap the many short
  # tests instead of trailing after them.
  set(_cost 0)
  if(DEFINED K2_TEST_COST)
    set(_cost ${K2_TEST_COST})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 COST ${_cost})
endfunction()

# Every build-system target below a folder.
function(_k2_targets_in dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _k2_targets_in(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Precompiled headers: Qt and the standard library are parsed once per build
# instead of once per source file. The first library builds the header that
# every library reuses, the first test executable the one every test reuses
# (with GoogleTest in it); one-file programs (the program, the bus, the
# benchmarks) gain nothing and are left out. Off with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON.
# Only headers most files use: a larger header costs every file that loads it.
set(K2_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList>
  <QTimer>)
set(K2_PCH_TEST_HEADERS <gtest/gtest.h> <QTemporaryDir>)

function(k2_precompile_headers)
  _k2_targets_in(${CMAKE_SOURCE_DIR} _all)
  set(_libHost "")
  set(_testHost "")
  foreach(_t ${_all})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_isTest ${_t} K2_TEST)
    if(_type STREQUAL "STATIC_LIBRARY" AND _t MATCHES "^k2")
      if(_libHost)
        target_precompile_headers(${_t} REUSE_FROM ${_libHost})
      else()
        target_precompile_headers(${_t} PRIVATE ${K2_PCH_HEADERS})
        set(_libHost ${_t})
      endif()
    elseif(_type STREQUAL "EXECUTABLE" AND _isTest)
      if(_testHost)
        target_precompile_headers(${_t} REUSE_FROM ${_testHost})
      else()
        target_precompile_headers(${_t} PRIVATE ${K2_PCH_HEADERS} ${K2_PCH_TEST_HEADERS})
        set(_testHost ${_t})
      endif()
    endif()
  endforeach()
endfunction()

# What the test runs need and nothing else: the test executables and the
# program they start (the simulated bus). The sanitizer builds of test.sh
# build only this.
function(k2_tests_target)
  _k2_targets_in(${CMAKE_SOURCE_DIR} _all)
  set(_deps "")
  foreach(_t ${_all})
    get_target_property(_isTest ${_t} K2_TEST)
    if(_isTest OR _t STREQUAL "k2sim-bus")
      list(APPEND _deps ${_t})
    endif()
  endforeach()
  add_custom_target(k2_tests DEPENDS ${_deps})
endfunction()
