# Installing and packaging, included from the root CMakeLists.txt once the
# korvale target exists.
#
# cmake --install puts the binaries (component runtime), the manual pages
# (man) and the licence (doc) under the prefix; tests and benchmark tools
# stay in the build tree. The Debian package (cpack -G DEB) takes the
# runtime component, gzipped manual pages and Debian's own documentation
# files, built by the components man_gz and deb_doc, which a plain install
# leaves out.

include(GNUInstallDirs)

set(KORVALE_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/man/korvale.1 ${CMAKE_CURRENT_SOURCE_DIR}/man/korvale-git-merge.1)

install(FILES ${KORVALE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# Debian's copyright file in its machine-readable form, made from LICENSE:
# the holder from its copyright line, the licence text from the lines after
# it. Debian calls this licence Expat, since "MIT" names several.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_lines)
set(license_holder "")
set(license_text "")
foreach(line IN LISTS license_lines)
  if(license_holder STREQUAL "")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(license_holder ${CMAKE_MATCH_1})
    endif()
  elseif(line STREQUAL "")
    if(NOT license_text STREQUAL "")
      string(APPEND license_text " .\n")
    endif()
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
if(license_holder STREQUAL "" OR license_text STREQUAL "")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the licence text")
endif()
set(deb_copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright)
file(CONFIGURE OUTPUT ${deb_copyright} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: korvale

Files: *
Copyright: ${license_holder}
License: Expat
${license_text}")

# The Debian changelog's latest entry must be the version being packaged.
set(deb_changelog_source ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deb_changelog_source})
file(STRINGS ${deb_changelog_source} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^korvale \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the latest entry is not version ${PROJECT_VERSION}: ${changelog_head}")
endif()

# Debian installs manual pages and changelogs gzipped (-n: no name or time
# stamp inside, so the same text always gives the same bytes).
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(gzipped_files "")
  foreach(source IN LISTS KORVALE_MAN_PAGES deb_changelog_source)
    get_filename_component(name ${source} NAME)
    if(source STREQUAL deb_changelog_source)
      set(copy ${CMAKE_CURRENT_BINARY_DIR}/debian/${name})
    else()
      set(copy ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
    endif()
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${GZIP_PROGRAM} -9nf ${copy}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND gzipped_files ${copy}.gz)
  endforeach()
  add_custom_target(korvale_gzipped_docs ALL DEPENDS ${gzipped_files})
  foreach(page IN LISTS KORVALE_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT man_gz EXCLUDE_FROM_ALL)
  endforeach()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT deb_doc EXCLUDE_FROM_ALL)
  set(package_man_component man_gz)
else()
  message(STATUS "gzip not found: the Debian package gets plain manual pages and no changelog")
  set(package_man_component man)
endif()
install(FILES ${deb_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb_doc EXCLUDE_FROM_ALL)
if(KORVALE_LINKED_STATICALLY)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvale COMPONENT deb_doc EXCLUDE_FROM_ALL)
endif()

# A Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME korvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvale maintainers <maintainers@korvale.invalid>" CACHE STRING
    "Maintainer named in the package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "korvale compares an original file with two independently changed copies of
it and writes one file that carries both sets of changes; changes that lie
close together are written as conflict blocks. It can serve as git's merge
driver. Lines brought in from the copies are written with tabs expanded,
trailing blanks removed and CR LF line ends.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The driver command is for git, and uses git merge-file when korvale cannot merge.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS git)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(CMAKE_STRIP)
  set(CPACK_KORVALE_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_strip.cmake)
endif()
find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# A static binary needs no shared library; a dynamic one gets its
# dependencies from dpkg-shlibdeps.
if(NOT KORVALE_LINKED_STATICALLY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_CURRENT_BINARY_DIR};korvale;runtime;/"
    "${CMAKE_CURRENT_BINARY_DIR};korvale;${package_man_component};/"
    "${CMAKE_CURRENT_BINARY_DIR};korvale;deb_doc;/")
include(CPack)
