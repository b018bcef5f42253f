# Builds the program of consumer/ against qel in one of the ways another
# project takes a library, then runs it in a new home. CTest runs it as
#   cmake -DROUTE=<route> -DSOURCE_DIR=<qel checkout> -DBUILD_DIR=<its configured build>
#         -DWORK_DIR=<directory for everything this writes> -DGENERATOR=<CMake generator>
#         -DCXX=<C++ compiler> -P consume.cmake
# Routes:
#   installed-shared  qel built from SOURCE_DIR as a shared library and
#                     installed into a prefix, where bin/qel must run; the
#                     consumer finds it with find_package(qel CONFIG REQUIRED)
#   installed-static  qel of BUILD_DIR (static) installed into a prefix, where
#                     bin/qel must run; the consumer compiled with what
#                     `pkg-config --cflags --libs qel` gives, and again with
#                     find_package
#   subdirectory      the consumer adds SOURCE_DIR with add_subdirectory
#   fetchcontent      the consumer gets SOURCE_DIR with FetchContent
# Each consumer runs in a new home. WORK_DIR is emptied first; nothing is
# written anywhere else.
cmake_minimum_required(VERSION 3.25)

foreach(variable ROUTE SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "consume.cmake needs -D${variable}=...")
  endif()
endforeach()

set(consumer_source ${CMAKE_CURRENT_LIST_DIR}/consumer)
set(consumer_build ${WORK_DIR}/consumer-build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command in WORK_DIR; the test fails when the command does.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(configure_and_build source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build})
endfunction()

# The headers in the prefix: the public ones under include/qel, and nothing
# else under include/.
function(check_installed_headers)
  foreach(header qel.hpp export.hpp tracked.hpp)
    if(NOT EXISTS ${prefix}/include/qel/${header})
      message(FATAL_ERROR "no qel/${header} under ${prefix}/include")
    endif()
  endforeach()
  file(GLOB installed_includes RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT installed_includes STREQUAL "qel")
    message(FATAL_ERROR "include/ holds more than qel/: ${installed_includes}")
  endif()
endfunction()

# The shared library: its soname carries the version, and it exports the
# public functions but not the internal ones (symbols of std:: templates that
# name a qel type are the standard library's, exported as it declares them).
function(check_shared_library)
  file(GLOB_RECURSE library ${prefix}/libqel.so)
  if(NOT library)
    message(FATAL_ERROR "no libqel.so under ${prefix}")
  endif()
  execute_process(COMMAND readelf -d ${library} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  string(FIND "${dynamic}" "Library soname: [libqel.so.0.1]" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the soname is not libqel.so.0.1:\n${dynamic}")
  endif()
  execute_process(COMMAND nm -D -C --defined-only ${library} OUTPUT_VARIABLE exported COMMAND_ERROR_IS_FATAL ANY)
  foreach(public commit_agent_payload ensure_agent_worktree load_sync_settings read_agent_info to_string
                 sync_agent run_doctor)
    if(NOT exported MATCHES " T qel::${public}[[(]")
      message(FATAL_ERROR "libqel.so does not export qel::${public}")
    endif()
  endforeach()
  if(NOT exported MATCHES " V typeinfo for qel::FatalError\n")
    message(FATAL_ERROR "libqel.so does not export the type of qel::FatalError")
  endif()
  string(REGEX MATCHALL " T qel::(run_git|post_commit_sync|tracked_error_from|check_git|git_version|platform::|parse_json_unique_keys)[^\n]*" internal
               "${exported}")
  if(internal)
    message(FATAL_ERROR "libqel.so exports internal functions: ${internal}")
  endif()
endfunction()

# The command-line program in the prefix: it runs from there (a shared
# library is found from the program's own place) and reads a new home. Its
# completion scripts and manual page lie where the shells and man look.
function(check_installed_program)
  set(program ${prefix}/bin/qel)
  foreach(file bin/qel share/bash-completion/completions/qel share/zsh/site-functions/_qel
               share/fish/vendor_completions.d/qel.fish share/man/man1/qel.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "no ${file} under ${prefix}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${WORK_DIR}/home-program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QEL_HOME=${WORK_DIR}/home-program ${program} status --json
                  OUTPUT_VARIABLE status ERROR_VARIABLE errors RESULT_VARIABLE result COMMAND_ECHO STDOUT)
  if(NOT result EQUAL 0 OR NOT status MATCHES "\"health\": \"off\"")
    message(FATAL_ERROR "the installed qel status failed (${result}):\n${status}${errors}")
  endif()
endfunction()

# A consumer that took the source tree configured none of qel's tests.
function(check_no_tests_configured)
  file(STRINGS ${consumer_build}/CMakeCache.txt googletest REGEX "^(GTest|GTEST)")
  if(googletest)
    message(FATAL_ERROR "the consumer's configure looked for GoogleTest: ${googletest}")
  endif()
  file(STRINGS ${consumer_build}/CMakeCache.txt tests_option REGEX "^QEL_BUILD_TESTS:")
  if(NOT tests_option STREQUAL "QEL_BUILD_TESTS:BOOL=OFF")
    message(FATAL_ERROR "qel's tests are on in the consumer's build: ${tests_option}")
  endif()
endfunction()

# Runs the consumer program `program` in a new home `name` under WORK_DIR,
# with the further environment settings given after it.
function(run_consumer program name)
  file(MAKE_DIRECTORY ${WORK_DIR}/${name})
  run(${CMAKE_COMMAND} -E env QEL_HOME=${WORK_DIR}/${name} ${ARGN} ${program})
endfunction()

# The consumer built with find_package(qel) from the prefix.
function(build_with_package)
  configure_and_build(${consumer_source} ${consumer_build} -DQEL_CONSUME=package -DCMAKE_PREFIX_PATH=${prefix})
  file(STRINGS ${consumer_build}/CMakeCache.txt package_dir REGEX "^qel_DIR:")
  if(NOT package_dir STREQUAL "qel_DIR:PATH=${prefix}/lib/cmake/qel")
    message(FATAL_ERROR "the consumer did not take the installed package: ${package_dir}")
  endif()
endfunction()

if(ROUTE STREQUAL "installed-shared")
  configure_and_build(${SOURCE_DIR} ${WORK_DIR}/qel-build -DBUILD_SHARED_LIBS=ON -DQEL_BUILD_TESTS=OFF)
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/qel-build --prefix ${prefix})
  check_installed_headers()
  check_shared_library()
  check_installed_program()
  build_with_package()
  run_consumer(${consumer_build}/consumer home)
elseif(ROUTE STREQUAL "installed-static")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  check_installed_headers()
  check_installed_program()
  file(GLOB_RECURSE pc_file ${prefix}/qel.pc)
  if(NOT pc_file)
    message(FATAL_ERROR "no qel.pc under ${prefix}")
  endif()
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs qel
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "pkg-config --cflags --libs qel: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} ${consumer_source}/consumer.cpp -o ${WORK_DIR}/consumer ${flags})
  # Where the library is found when BUILD_DIR is a shared build.
  get_filename_component(library_dir ${pc_dir} DIRECTORY)
  run_consumer(${WORK_DIR}/consumer home-pkg-config LD_LIBRARY_PATH=${library_dir})
  build_with_package()
  run_consumer(${consumer_build}/consumer home-package)
elseif(ROUTE STREQUAL "subdirectory" OR ROUTE STREQUAL "fetchcontent")
  configure_and_build(${consumer_source} ${consumer_build} -DQEL_CONSUME=${ROUTE} -DQEL_SOURCE_DIR=${SOURCE_DIR})
  check_no_tests_configured()
  run_consumer(${consumer_build}/consumer home)
else()
  message(FATAL_ERROR "unknown route '${ROUTE}'")
endif()
