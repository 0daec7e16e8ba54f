# Install rules: the library, its header, the shell, a CMake package
# configuration (find_package(velmorix)) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS velmorix EXPORT velmorixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmorix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS velm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VELM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmorix)
install(EXPORT velmorixTargets NAMESPACE velmorix:: DESTINATION ${VELM_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmorixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmorixConfig.cmake INSTALL_DESTINATION ${VELM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmorixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmorixConfig.cmake
  ${PROJECT_BINARY_DIR}/velmorixConfigVersion.cmake DESTINATION ${VELM_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so that an install
# with --prefix, or a copied tree, still points at its own files.
file(RELATIVE_PATH VELM_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VELM_PC_TO_PREFIX "${VELM_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorix.pc.in ${PROJECT_BINARY_DIR}/velmorix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmorix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
