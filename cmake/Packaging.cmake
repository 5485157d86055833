# Installation layout and the Debian package (scripts/package.sh runs CPack).
#
#   /opt/norvik-backup/bin/norvik_backup   the program
#   /opt/norvik-backup/data -> /var/lib/norvik-backup
#                                          its data folder, which the program finds as
#                                          <folder of the executable>/../data/
#   /usr/bin/norvik_backup -> /opt/norvik-backup/bin/norvik_backup
#   /lib/systemd/system/norvik-backup.service
#   /etc/xdg/autostart/norvik-backup.desktop, /usr/share/applications/norvik-backup.desktop
#   /usr/share/icons/hicolor/scalable/apps/norvik-backup.svg
# The package's maintainer scripts create the user norvik-backup and the
# data folder.

set(NORVIK_PACKAGE_NAME norvik-backup)
# Installing (CPack) does not build every target first: scripts/package.sh
# builds what the package holds, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(NORVIK_PACKAGE_MAINTAINER "Norvik Backup developers <norvik-backup@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(doc usr/share/doc/${NORVIK_PACKAGE_NAME})

install(TARGETS norvik_backup RUNTIME DESTINATION opt/${NORVIK_PACKAGE_NAME}/bin)
# Links across top-level folders are absolute (Debian policy); the data
# folder's target is made by the package's postinst.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/usr/bin\")
  file(CREATE_LINK /var/lib/${NORVIK_PACKAGE_NAME} \"\${root}/opt/${NORVIK_PACKAGE_NAME}/data\" SYMBOLIC)
  file(CREATE_LINK /opt/${NORVIK_PACKAGE_NAME}/bin/norvik_backup \"\${root}/usr/bin/norvik_backup\" SYMBOLIC)
")
install(FILES ${pkg}/norvik-backup.service DESTINATION lib/systemd/system)
install(FILES ${pkg}/norvik-backup-autostart.desktop DESTINATION etc/xdg/autostart RENAME norvik-backup.desktop)
install(FILES ${pkg}/norvik-backup.desktop DESTINATION usr/share/applications)
install(FILES ${pkg}/norvik-backup.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/packaging/norvik_backup.1.gz DESTINATION usr/share/man/man1)
install(FILES ${pkg}/copyright ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${doc})
install(FILES ${pkg}/norvik_backup.ini.example DESTINATION ${doc}/examples RENAME norvik_backup.ini)
install(FILES ${pkg}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME ${NORVIK_PACKAGE_NAME})

# Debian wants a changelog beside the copyright, compressed without a time
# stamp in the gzip header (as the man page).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
  "${NORVIK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the source repository.\n\n"
  " -- ${NORVIK_PACKAGE_MAINTAINER}  ${changelog_date}\n")
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/norvik_backup.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${pkg}/norvik_backup.1 > ${CMAKE_BINARY_DIR}/packaging/norvik_backup.1.gz
  DEPENDS ${pkg}/norvik_backup.1)
add_custom_target(norvik_package_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_BINARY_DIR}/packaging/norvik_backup.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NORVIK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NORVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backs up Firebird databases into CAB archives")
# The extended description (the summary above is the synopsis line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Norvik Backup has a Firebird 3 server back up each configured database at\n"
  "the hours the administrator ticked, proves the backup by a test restore,\n"
  "packs it into a Microsoft Cabinet archive, rotates and expires the archives,\n"
  "copies the newest to an external folder, mails errors, restores databases\n"
  "and answers a small TCP command protocol.\n"
  "It runs headless as the system service norvik-backup, or as a tray icon on\n"
  "a desktop.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the libraries the program links (libisal2 among them), found by dpkg-shlibdeps, plus
# adduser for the maintainer scripts, procps for the unit's /bin/kill and
# Qt's own translations, so that Qt's dialogs speak the user's language.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, procps, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${pkg}/debian/postinst ${pkg}/debian/prerm ${pkg}/debian/postrm ${pkg}/debian/conffiles
  ${pkg}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
