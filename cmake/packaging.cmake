# Installing: every program and korvane-batch into one bin directory, since
# korvane starts its workers from the directory that holds it and
# korvane-batch runs the korvane beside itself. `cmake --install` takes
# CMAKE_INSTALL_PREFIX (default /usr/local) and honours DESTDIR.
install(TARGETS korvane lintvale tessick mirrel RUNTIME DESTINATION bin)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/korvane-batch DESTINATION bin)

# The Debian package (`cpack -G DEB` in the build tree) installs under /usr,
# as a packaged program should. GNU parallel is only for korvane-batch's
# --hosts, so it is recommended, not required.
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "korvane developers")
set(CPACK_PACKAGE_CONTACT "korvane developers <korvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch Opus transcoding of raw PCM audio, in parallel worker processes")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopus0 (>= 1.3), libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS parallel)
include(CPack)
