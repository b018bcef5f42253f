# `cmake --install` of the library: the library itself, its public headers
# under include/qel/, the CMake package qel (imported target qel::qel) and the
# pkg-config file qel.pc. A program installed beside the library adds its own
# install(TARGETS ... RUNTIME) where it is defined: the command-line program
# qel goes to bin/ (src/cli/CMakeLists.txt).
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(qel_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qel)

install(TARGETS qel EXPORT qelTargets FILE_SET HEADERS)
install(EXPORT qelTargets NAMESPACE qel:: DESTINATION ${qel_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelConfig.cmake.in ${PROJECT_BINARY_DIR}/qelConfig.cmake
                              INSTALL_DESTINATION ${qel_package_dir})
# Until version 1.0 a minor version may change the interface (see the soname).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelConfig.cmake ${PROJECT_BINARY_DIR}/qelConfigVersion.cmake
        DESTINATION ${qel_package_dir})

# qel.pc finds the prefix from its own place, so the installed tree can move
# (and `cmake --install --prefix` can differ from the configured prefix).
file(RELATIVE_PATH qel_pc_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qel_pc_prefix "${qel_pc_prefix}")
# A static library brings its own dependencies to every link; a shared one
# only to static links.
get_target_property(qel_type qel TYPE)
if(qel_type STREQUAL "STATIC_LIBRARY")
  set(qel_pc_libs "${CMAKE_THREAD_LIBS_INIT}")
  set(qel_pc_libs_private "")
else()
  set(qel_pc_libs "")
  set(qel_pc_libs_private "${CMAKE_THREAD_LIBS_INIT}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qel.pc.in ${PROJECT_BINARY_DIR}/qel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
