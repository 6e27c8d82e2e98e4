# Installing, included from the root CMakeLists.txt once the korvale target
# exists.
#
# cmake --install puts the binaries (component runtime), the manual pages
# (man), the licence and the bundled example (doc) under the prefix; tests
# and benchmark tools stay in the build tree. The Debian package is built
# from debian/ on top of this install.

include(GNUInstallDirs)

set(KORVALE_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/man/korvale.1 ${CMAKE_CURRENT_SOURCE_DIR}/man/korvale-git-merge.1)
set(KORVALE_EXAMPLE ${CMAKE_CURRENT_SOURCE_DIR}/examples/notes.txt ${CMAKE_CURRENT_SOURCE_DIR}/examples/notes.one
    ${CMAKE_CURRENT_SOURCE_DIR}/examples/notes.two)

install(FILES ${KORVALE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(FILES ${KORVALE_EXAMPLE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT doc)

# The Debian changelog's latest entry names the version the package gets,
# which must be the version being built.
set(deb_changelog ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deb_changelog})
file(STRINGS ${deb_changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^korvale \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog: the latest entry is not version ${PROJECT_VERSION}: ${changelog_head}")
endif()
