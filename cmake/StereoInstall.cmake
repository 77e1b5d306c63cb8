# What `cmake --install` puts on a rig's computer, and the .deb that carries it (`cpack -G DEB`
# in the build folder):
#   bin/                          the measuring programs and the tools (not sampledemo, a demo
#                                 built with STEREO_DEMO that needs the tests' window driver)
#   share/stereo-toolkit/Data/    the sample matcher settings the programs start from
#   share/doc/stereo-toolkit/     the README, docs/, the Debian changelog (changelog.gz) and
#                                 the copyright file (packaging/copyright)
#   share/man/man1/               a manual page per program (from its --help, by help2man)
# The .deb depends on Debian's runtime OpenCV and GStreamer libraries (found by dpkg-shlibdeps from the
# executables), never on the -dev packages, and on opencv-data, whose frontal-face cascade
# objectdepth --faces reads.

include(GNUInstallDirs)

set(STEREO_PROGRAMS clickdepth maskdepth ratebench tunebench objectdepth
    scenegen stereocalib colorpick sgbmtune stereorecord stereoprobe)

install(TARGETS ${STEREO_PROGRAMS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Data/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/stereo-toolkit/Data)
set(STEREO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/stereo-toolkit)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${STEREO_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${STEREO_DOC_DIR})

# A manual page per installed program, made by help2man (Debian package help2man) from its
# --help, and the Debian changelog, both compressed as Debian keeps them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
set(STEREO_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(STEREO_MAN_PAGES)
if(HELP2MAN)
  foreach(program IN LISTS STEREO_PROGRAMS)
    set(page ${STEREO_PACKAGING_DIR}/man1/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STEREO_PACKAGING_DIR}/man1
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${HELP2MAN} -N --no-discard-stderr
        --version-string=${PROJECT_VERSION} -o ${STEREO_PACKAGING_DIR}/man1/${program}.1
        $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9nf ${STEREO_PACKAGING_DIR}/man1/${program}.1
      DEPENDS ${program}
      COMMENT "Manual page of ${program}")
    list(APPEND STEREO_MAN_PAGES ${page})
  endforeach()
  install(FILES ${STEREO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (apt-get install help2man)")
endif()
set(STEREO_CHANGELOG ${STEREO_PACKAGING_DIR}/changelog.gz)
add_custom_command(OUTPUT ${STEREO_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STEREO_PACKAGING_DIR}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${STEREO_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Debian changelog")
add_custom_target(packaging_files ALL DEPENDS ${STEREO_MAN_PAGES} ${STEREO_CHANGELOG})
install(FILES ${STEREO_CHANGELOG} DESTINATION ${STEREO_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${STEREO_DOC_DIR})

set(CPACK_PACKAGE_NAME stereo-toolkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "stereo-toolkit maintainers <stereo-toolkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Distance to an object from two webcams on a bar: programs and set-up tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The replays the README documents run GStreamer pipelines (multifilesrc, pngdec, videoconvert,
# appsink); dpkg-shlibdeps finds the GStreamer library, not its plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "opencv-data")
include(CPack)
