# The Debian package (make deb): the program in /usr/bin, its menu entry,
# the icon in the hicolor theme at every size the logo is drawn at, the
# manual page, and the copyright and changelog where Debian keeps them.
# The program writes nothing outside the user's home folder at run time, so
# the package needs no maintainer scripts and removing it leaves no trace.

include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/icons.cmake)

set(deb_name vintor-folder-organizer)
set(deb_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
set(deb_doc ${CMAKE_INSTALL_DATADIR}/doc/${deb_name})
set(deb_staging ${CMAKE_BINARY_DIR}/deb)

if(NOT TARGET vintor-icons)
  vintor_icons(vintor-icons)
endif()

# Debian wants the changelog and the manual page compressed at the highest
# level and without a time stamp, so that the same sources give the same
# package.
find_program(GZIP gzip REQUIRED)
set(deb_gz)
foreach(src changelog vintor-organizer.1)
  add_custom_command(OUTPUT ${deb_staging}/${src}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_staging}
    COMMAND ${GZIP} -9nc ${deb_dir}/${src} > ${deb_staging}/${src}.gz
    DEPENDS ${deb_dir}/${src}
    COMMENT "Compressing ${src} for the package")
  list(APPEND deb_gz ${deb_staging}/${src}.gz)
endforeach()
add_custom_target(deb-files ALL DEPENDS ${deb_gz})
add_dependencies(deb-files vintor-icons)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS vintor-organizer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${deb_dir}/${deb_name}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(n IN LISTS VINTOR_ICON_SIZES)
  install(FILES ${VINTOR_ICON_DIR}/logo-${n}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps RENAME ${deb_name}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/ui/img/logo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${deb_name}.svg)
install(FILES ${deb_staging}/vintor-organizer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_dir}/copyright ${deb_staging}/changelog.gz DESTINATION ${deb_doc})

set(VINTOR_PACKAGE_MAINTAINER "Vintor Folder Organizer maintainers <maintainers@vintor.example>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${deb_name})
set(CPACK_PACKAGE_VENDOR "Vintor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorts clients' loose documents into their Pellaro folders")
set(CPACK_PACKAGE_DESCRIPTION
"Vintor Folder Organizer is the desktop side of Pellaro, a document service
for accountants. It takes the files in one local folder, or the files clients
sent to the service, asks the service where each one belongs (client,
document type, fiscal year), lets the user review and correct every
suggestion, and files the ticked ones into the clients' folders, keeping a
local backup so that a move can be undone.

Its window is a page served on 127.0.0.1, shown by Chromium or the default
browser.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VINTOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a browser, the folder dialog zenity or kdialog, and
# showing a folder xdg-open; without them the page is still served.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | www-browser, xdg-utils, zenity | kdialog")
include(CPack)
