# What users install: a Debian package of the Linux program, and a zip of the Windows
# one (cpack in the respective build tree; ./build.sh package makes both).

set(CPACK_PACKAGE_NAME quendralovix-korvane)
set(CPACK_PACKAGE_VENDOR "Quendralovix Devices")
set(CPACK_PACKAGE_CONTACT "Quendralovix Devices <support@quendralovix.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware programming for Quendralovix devices")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Quendralovix-Korvane-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # The licences of what is compiled into the programs.
  install(FILES ${PROJECT_SOURCE_DIR}/res/NOTICES.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Quendralovix Korvane writes new firmware into a Quendralovix device on a serial
port: it identifies the device, checks the firmware image against it, switches
the device into its bootloader and sends the image by YMODEM.

The package holds the program's window, the command-line front end korvane-cli
for scripts and production lines, and korvane-devsim, a simulated device for
trying it without the hardware.")

  set(doc share/doc/${CPACK_PACKAGE_NAME})
  # Debian wants the changelog compressed, reproducibly.
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/res/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog)
  add_custom_target(korvane_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/res/debian/copyright DESTINATION ${doc})

  foreach(page Quendralovix-Korvane korvane-cli korvane-devsim)
    set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/res/man/${page}.1 > ${compressed}
      DEPENDS ${PROJECT_SOURCE_DIR}/res/man/${page}.1)
    list(APPEND manuals ${compressed})
  endforeach()
  add_custom_target(korvane_manuals ALL DEPENDS ${manuals})
  install(FILES ${manuals} DESTINATION share/man/man1)
endif()

include(CPack)
