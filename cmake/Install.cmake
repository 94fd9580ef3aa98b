include(CMakePackageConfigHelpers)

install(TARGETS Vorn-Platform-ComService EXPORT VornComServiceTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Public headers: the top folder of the library and the Bases headers that public ones include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Platform/ComService/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Platform/ComService
    FILES_MATCHING PATTERN "*.h" PATTERN "Impl" EXCLUDE)
install(FILES
    ${PROJECT_SOURCE_DIR}/Bases/BasesExport.h
    ${PROJECT_SOURCE_DIR}/Bases/Types.h
    ${PROJECT_SOURCE_DIR}/Bases/SerialBuffer.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Bases)

install(EXPORT VornComServiceTargets NAMESPACE Vorn::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornComService)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornComServiceConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VornComServiceConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornComService)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornComServiceConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VornComServiceConfig.cmake
    ${PROJECT_BINARY_DIR}/VornComServiceConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornComService)

configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn-comservice.pc.in
    ${PROJECT_BINARY_DIR}/vorn-comservice.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn-comservice.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
