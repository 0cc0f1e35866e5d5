include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/corva)
install(TARGETS corvaapi EXPORT corva INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES corvaapi/include/corvaapi.h TYPE INCLUDE)

# The library's dependencies are all private, so the exported target is the whole package.
install(EXPORT corva NAMESPACE corva:: FILE corva-config.cmake DESTINATION ${package_dir})
write_basic_package_version_file(corva-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/corva-config-version.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH prefix_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/corvaapi.pc.in corvaapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvaapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
    # From this, other compilers make their own import library: lib /def:corvaapi.def /machine:x64
    target_link_options(corvaapi PRIVATE LINKER:--output-def,${PROJECT_BINARY_DIR}/corvaapi.def)
    install(FILES ${PROJECT_BINARY_DIR}/corvaapi.def TYPE LIB)
endif()
