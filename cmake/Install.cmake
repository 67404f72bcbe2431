# Installed layout: the patcher and its patch package share one folder, which the
# patcher finds by resolving its own path; bin/ reaches it through a link.
if(NOT TARGET patcher_gui)
  return()
endif()
if(WIN32)
  include(cmake/InstallWindows.cmake)
  return()
endif()
include(GNUInstallDirs)

set(DUDEDOZEZO_APP_DIR "${CMAKE_INSTALL_LIBDIR}/dudedozezo-patcher")

install(TARGETS patcher_gui RUNTIME DESTINATION "${DUDEDOZEZO_APP_DIR}")
install(FILES "${DUDEDOZEZO_PACKAGE_SOURCE}/manifest.json"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/append.bin"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/CONNECTION.txt"
        DESTINATION "${DUDEDOZEZO_APP_DIR}")
install(TARGETS pack_boot_disc_program patch_transport_tool RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# tkdnd, for dropped files, in the folder that the patcher loads it from: both
# packages carry it, so a machine with Tk alone takes drops too.
if(DUDEDOZEZO_TKDND_FILES)
  install(FILES ${DUDEDOZEZO_TKDND_FILES} DESTINATION "${DUDEDOZEZO_APP_DIR}/tkdnd")
endif()
# libchdr is linked in statically, so its licence travels with the programs; the
# shared libraries' come with their Debian packages.
install(DIRECTORY "${DUDEDOZEZO_CHDR_LICENSES}/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/dudedozezo-patcher/licenses/libchdr")

# A relative link, so the tree works wherever it is unpacked.
file(RELATIVE_PATH link_target "/${CMAKE_INSTALL_BINDIR}" "/${DUDEDOZEZO_APP_DIR}/patcher_gui")
set(link_file "${CMAKE_BINARY_DIR}/packaging/dudedozezo-patcher")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
file(CREATE_LINK "${link_target}" "${link_file}" SYMBOLIC)
install(FILES "${link_file}" DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${PROJECT_SOURCE_DIR}/packaging/dudedozezo-patcher.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/dudedozezo-patcher.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

set(CPACK_PACKAGE_NAME "dudedozezo-patcher")
set(CPACK_PACKAGE_VENDOR "Tavrin playtest")
set(CPACK_PACKAGE_CONTACT "Tavrin playtest team <playtest@tavrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Patcher that connects your own Duded Ozezo disc image to the Tavrin playtest")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
# dpkg-shlibdeps names the Debian runtime packages of every linked library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)

if(DUDEDOZEZO_DISTRIBUTION)
  add_test(NAME package.install_and_self_test
           COMMAND "${PROJECT_SOURCE_DIR}/tests/package/install_test.sh" "${CMAKE_BINARY_DIR}"
                   "$<TARGET_FILE:make_synthetic_release>")
  set_tests_properties(package.install_and_self_test PROPERTIES LABELS package TIMEOUT 900)
endif()
