# What `cmake --install` puts on a rig's computer, and the .deb that carries it (`cpack -G DEB`
# in the build folder):
#   bin/                          the measuring programs and the tools (not sampledemo, a demo
#                                 built with STEREO_DEMO that needs the tests' window driver)
#   share/stereo-toolkit/Data/    the sample matcher settings the programs start from
#   share/doc/stereo-toolkit/     the README and docs/
# The .deb depends on Debian's runtime OpenCV libraries (found by dpkg-shlibdeps from the
# executables), never on the -dev packages, and on opencv-data, whose frontal-face cascade
# objectdepth --faces reads.

include(GNUInstallDirs)

install(TARGETS
    clickdepth maskdepth ratebench tunebench objectdepth
    scenegen stereocalib colorpick sgbmtune stereorecord stereoprobe
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Data/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/stereo-toolkit/Data)
set(STEREO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/stereo-toolkit)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${STEREO_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${STEREO_DOC_DIR})

set(CPACK_PACKAGE_NAME stereo-toolkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "stereo-toolkit maintainers <stereo-toolkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Distance to an object from two webcams on a bar: programs and set-up tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "opencv-data")
include(CPack)
