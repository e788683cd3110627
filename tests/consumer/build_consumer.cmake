# Installs the libraries into a folder of the build tree and builds the
# README's consumer against that installed tree alone, as a user would:
#
#   cmake -DBUILD_DIR=<build> -DREADME=<README.md> -DWORK=<folder>
#         -DCXX=<compiler> -DFLAGS=<compile and link flags> -P build_consumer.cmake
#
# The sources are the README's first `cmake` block (the whole CMakeLists.txt)
# and its first `cpp` block (main.cpp). The program is built into
# <WORK>/prefix/bin, beside the installed data, and reached there as
# readme_example whatever the README names it.
foreach(var BUILD_DIR README WORK CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_consumer.cmake: ${var} is not set")
  endif()
endforeach()

# The first fenced block of `language`, without its fence lines.
function(readme_block language out)
  file(STRINGS ${README} lines)
  set(inside FALSE)
  set(text "")
  foreach(line IN LISTS lines)
    if(NOT inside AND line STREQUAL "```${language}")
      set(inside TRUE)
    elseif(inside AND line STREQUAL "```")
      set(${out} "${text}" PARENT_SCOPE)
      return()
    elseif(inside)
      string(APPEND text "${line}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "README has no ```${language} block")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${prefix} ${WORK}/source)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed package stands alone: nothing in it points into the tree it
# was built from.
get_filename_component(source_dir ${README} DIRECTORY)
file(GLOB package_files ${prefix}/lib/cmake/Reelharbor/*.cmake)
foreach(package_file IN LISTS package_files)
  file(READ ${package_file} text)
  string(FIND "${text}" "${source_dir}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${package_file} names the source tree ${source_dir}")
  endif()
endforeach()
foreach(data configs/configs.ini functions/suffixes.dat)
  if(NOT EXISTS ${prefix}/share/reelharbor/${data})
    message(FATAL_ERROR "the package has no share/reelharbor/${data}")
  endif()
endforeach()

readme_block(cmake cmake_text)
readme_block(cpp cpp_text)
file(WRITE ${WORK}/source/CMakeLists.txt "${cmake_text}")
file(WRITE ${WORK}/source/main.cpp "${cpp_text}")

# Configures the project in `source` into `build` as a user would against the
# installed tree, its programs made in <prefix>/bin. They leave the archives'
# debug information out: linked whole it would take a few hundred megabytes of
# the build folder.
function(configure_consumer source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS} -Wl,--strip-debug"
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${prefix}/bin -DCMAKE_PREFIX_PATH=${prefix})
endfunction()

configure_consumer(${WORK}/source ${WORK}/build)
run(${CMAKE_COMMAND} --build ${WORK}/build)
# The probe, built the same way, says where the library looks for its data.
configure_consumer(${CMAKE_CURRENT_LIST_DIR}/probe ${WORK}/probe-build)
run(${CMAKE_COMMAND} --build ${WORK}/probe-build)

# Every complete program the README shows (a `cpp` block with a main) builds
# against the installed headers and archives alone, as <prefix>/bin/readme_program_<n>
# (n counting from 1 in the README's order), for the test to run: none of them
# reaches a header the package keeps to itself. The README is read as one text: a
# program's lines hold semicolons and brackets, which a CMake list would split or
# group.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # a script has no policies of its own: while(TRUE)
file(READ ${README} rest)
set(count 0)
set(example_targets "")
file(REMOVE_RECURSE ${WORK}/examples)
while(TRUE)
  string(FIND "${rest}" "\n```cpp\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR begin "${at} + 8")
  string(SUBSTRING "${rest}" ${begin} -1 rest)
  string(FIND "${rest}" "\n```\n" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "README has a ```cpp block without its end")
  endif()
  math(EXPR length "${stop} + 1")
  string(SUBSTRING "${rest}" 0 ${length} text)
  string(SUBSTRING "${rest}" ${length} -1 rest)
  string(FIND "${text}" "int main(" main_at)
  if(NOT main_at EQUAL -1)
    math(EXPR count "${count} + 1")
    file(WRITE ${WORK}/examples/example_${count}.cpp "${text}")
    string(APPEND example_targets
      "add_executable(readme_program_${count} example_${count}.cpp)\n"
      "target_link_libraries(readme_program_${count} PRIVATE Reelharbor::automation)\n")
  endif()
endwhile()
cmake_policy(POP)
if(count LESS 2)
  message(FATAL_ERROR "README shows fewer than two complete programs")
endif()
file(WRITE ${WORK}/examples/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(readme_examples LANGUAGES CXX)\n"
  "find_package(Reelharbor REQUIRED)\n"
  "${example_targets}")
configure_consumer(${WORK}/examples ${WORK}/examples-build)
run(${CMAKE_COMMAND} --build ${WORK}/examples-build -j 2)

# A program whose addresses are written into its text is edited before it is
# built, as a user would point it at a site of their own: the test writes the
# edited text to <WORK>/edited/main.cpp and builds <WORK>/edited-build, which
# makes <prefix>/bin/readme_edited. Configured here, it builds in seconds there.
file(REMOVE_RECURSE ${WORK}/edited ${WORK}/edited-build)
file(WRITE ${WORK}/edited/main.cpp "int main() { return 1; }\n")
file(WRITE ${WORK}/edited/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(readme_edited LANGUAGES CXX)\n"
  "find_package(Reelharbor REQUIRED)\n"
  "add_executable(readme_edited main.cpp)\n"
  "target_link_libraries(readme_edited PRIVATE Reelharbor::automation)\n")
configure_consumer(${WORK}/edited ${WORK}/edited-build)

# The one program the README's CMakeLists.txt makes.
string(REGEX MATCH "add_executable\\(([A-Za-z0-9_]+)" found "${cmake_text}")
if(NOT EXISTS ${prefix}/bin/${CMAKE_MATCH_1})
  message(FATAL_ERROR "the README's CMakeLists.txt made no program ${CMAKE_MATCH_1}")
endif()
file(CREATE_LINK ${CMAKE_MATCH_1} ${prefix}/bin/readme_example SYMBOLIC)
