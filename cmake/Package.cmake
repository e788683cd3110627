# The libraries as an installed CMake package:
#
#   find_package(Reelharbor REQUIRED)
#   target_link_libraries(app PRIVATE Reelharbor::automation)
#
# Headers go under <prefix>/include/reelharbor (included as "automation/...",
# as inside this tree), the archives under <prefix>/lib, the data files under
# <prefix>/share/reelharbor and the package files under
# <prefix>/lib/cmake/Reelharbor.
#
# A library joins with one call in its own CMakeLists.txt, after rh_library:
#
#   rh_install_library(<target> NAME <exported name>
#                      [PACKAGES <find_dependency arguments>...]
#                      [PKG_CONFIG <prefix>=<module>...]
#                      [INTERNAL <headers>...])
#
# INTERNAL names headers (relative to the folder) that the library's own
# sources use but no program reaches: they are not installed, and the
# configure step fails when an installed header includes one of them.
# NAME becomes Reelharbor::<name>. PACKAGES and PKG_CONFIG name the third-party
# dependencies the library links beyond those of the libraries below it, each
# as one argument ("ICU COMPONENTS uc i18n", "PCRE2=libpcre2-8" for the
# imported target PkgConfig::PCRE2); the package file finds them again on the
# consumer's machine. rh_package() at the end of the top CMakeLists.txt writes
# the package files and the header check.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(RH_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/reelharbor)
set(RH_DATA_DIR ${CMAKE_INSTALL_DATADIR}/reelharbor)
set(RH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Reelharbor)

function(rh_install_library target)
  cmake_parse_arguments(RH "" "NAME" "PACKAGES;PKG_CONFIG;INTERNAL" ${ARGN})
  if(NOT RH_NAME)
    message(FATAL_ERROR "rh_install_library(${target}): NAME is required")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${RH_NAME})
  target_compile_features(${target} INTERFACE cxx_std_20)
  install(TARGETS ${target} EXPORT ReelharborTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${RH_INCLUDE_DIR})

  # Every header of the folder but the internal ones, at its place relative
  # to the tree's root.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(internal "")
  foreach(header IN LISTS RH_INTERNAL)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "rh_install_library(${target}): no internal header ${header}")
    endif()
    list(APPEND internal ${folder}/${header})
  endforeach()
  set(installed ${headers})
  if(internal)
    list(REMOVE_ITEM installed ${internal})
  endif()
  foreach(header IN LISTS installed)
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${RH_INCLUDE_DIR}/${dir})
  endforeach()

  # The header check compiles the internal headers too.
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_HEADERS ${headers})
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_INSTALLED ${installed})
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_INTERNAL ${internal})
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_LINKS ${target})
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_FIND ${RH_PACKAGES})
  set_property(GLOBAL APPEND PROPERTY RH_PACKAGE_PKG_CONFIG ${RH_PKG_CONFIG})
endfunction()

# Writes the package files, and the check that every header of the libraries,
# installed or internal, compiles as the only include of a translation unit
# (target rh_header_check, part of the plain build, so `./dev test` fails on a
# header that needs another first).
function(rh_package)
  get_property(finds GLOBAL PROPERTY RH_PACKAGE_FIND)
  get_property(modules GLOBAL PROPERTY RH_PACKAGE_PKG_CONFIG)
  list(REMOVE_DUPLICATES finds)
  list(REMOVE_DUPLICATES modules)
  set(RH_FIND_DEPENDENCIES "")
  foreach(find IN LISTS finds)
    string(APPEND RH_FIND_DEPENDENCIES "find_dependency(${find})\n")
  endforeach()
  if(modules)
    string(APPEND RH_FIND_DEPENDENCIES "find_dependency(PkgConfig)\n")
    foreach(module IN LISTS modules)
      string(REPLACE "=" ";" pair ${module})
      list(GET pair 0 prefix)
      list(GET pair 1 name)
      string(APPEND RH_FIND_DEPENDENCIES
        "if(NOT TARGET PkgConfig::${prefix})\n"
        "  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${name})\n"
        "endif()\n")
    endforeach()
  endif()

  install(EXPORT ReelharborTargets NAMESPACE Reelharbor:: DESTINATION ${RH_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ReelharborConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ReelharborConfig.cmake INSTALL_DESTINATION ${RH_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ReelharborConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ReelharborConfig.cmake
    ${PROJECT_BINARY_DIR}/ReelharborConfigVersion.cmake DESTINATION ${RH_CMAKE_DIR})

  # A program could not compile an installed header that needs one that is
  # not installed.
  get_property(installed GLOBAL PROPERTY RH_PACKAGE_INSTALLED)
  get_property(internal GLOBAL PROPERTY RH_PACKAGE_INTERNAL)
  foreach(header IN LISTS installed)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included IN_LIST internal)
        message(FATAL_ERROR "${header} is installed but includes the internal ${included}")
      endif()
    endforeach()
  endforeach()

  # The sanitizer builds would compile the same headers again for nothing: whether a
  # header stands alone does not depend on them, and the plain build checks it.
  if(REELHARBOR_SANITIZE)
    return()
  endif()
  get_property(headers GLOBAL PROPERTY RH_PACKAGE_HEADERS)
  get_property(links GLOBAL PROPERTY RH_PACKAGE_LINKS)
  set(check_sources "")
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(source ${PROJECT_BINARY_DIR}/header_check/${stem}.cpp)
    set(text "#include \"${header}\"\n")
    # Rewritten only when it changes, so that a configure rebuilds nothing.
    if(EXISTS ${source})
      file(READ ${source} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${source} ${text})
    endif()
    list(APPEND check_sources ${source})
  endforeach()
  add_library(rh_header_check OBJECT ${check_sources})
  target_link_libraries(rh_header_check PRIVATE ${links})
  # Only the parse matters: no optimisation, no debug information.
  target_compile_options(rh_header_check PRIVATE -O0 -g0)
endfunction()
