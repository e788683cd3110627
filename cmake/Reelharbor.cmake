# rh_library(<name> [DEPS <targets...>] [EXCLUDE <files...>])
#
# Builds the library of the calling folder from every .cpp under it (tests and
# benchmarks live elsewhere), so adding a source file needs no edit here;
# EXCLUDE names sources (relative to the folder) that stay out, such as a
# program's main(). A folder with no sources yet becomes an interface library
# that still carries its include path and dependencies.
function(rh_library name)
  cmake_parse_arguments(RH "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS RH_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${name} PUBLIC ${RH_DEPS})
    # Almost every source names Json; parsing its header once per library pays.
    # One header per target: a precompiled header is large, so consumers do not
    # inherit it.
    target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp>)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${name} INTERFACE ${RH_DEPS})
  endif()
endfunction()

# rh_tests(<folder> DEPS <targets...> [PROPERTIES <test properties...>])
#
# One test program per source file of tests/<folder> and its subfolders (which
# mirror the library's own folders; file names stay unique across them). The
# file name picks the
# label: *_browser_test.cpp drives a real Chromium (*_serial_browser_test.cpp
# too, run while no other test runs), *_gui_test.cpp the real Tk window under
# Xvfb, every other *_test.cpp is a unit test.
function(rh_tests folder)
  cmake_parse_arguments(RH "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${folder}_${stem})
    set(serial FALSE)
    if(stem MATCHES "_serial_browser_test$")
      # Timing-sensitive browser tests (animations, short settle windows) run
      # alone: a machine loaded by parallel browsers delays frames past them.
      set(label browser)
      set(serial TRUE)
    elseif(stem MATCHES "_browser_test$")
      set(label browser)
    elseif(stem MATCHES "_gui_test$")
      set(label gui)
    else()
      set(label unit)
    endif()
    # A browser (a dozen processes) starting beside many others can miss its
    # connect time on a loaded machine; counting each browser test as three
    # processors keeps `ctest -j` from starting too many at once.
    set(processors 1)
    if(NOT label STREQUAL "unit")
      set(processors 3)
    endif()
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${RH_DEPS} rh_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM rh_test_support)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${label} RUN_SERIAL ${serial} PROCESSORS ${processors} ${RH_PROPERTIES}
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
