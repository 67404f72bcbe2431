# Installed layout of a build against the system's libraries (cmake --install,
# for a machine that has them): the patcher and its patch package share one
# folder, which the patcher finds by resolving its own path; bin/ reaches it
# through a link. What players download is the portable folder
# (cmake/InstallPortable.cmake) or the Windows one.
if(NOT TARGET patcher_gui)
  return()
endif()
if(WIN32)
  include(cmake/InstallWindows.cmake)
  return()
endif()
if(DUDEDOZEZO_PORTABLE)
  include(cmake/InstallPortable.cmake)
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
# tkdnd, for dropped files, in the folder that the patcher loads it from, so a
# machine with Tk alone takes drops too.
if(DUDEDOZEZO_TKDND_FILES)
  install(FILES ${DUDEDOZEZO_TKDND_FILES} DESTINATION "${DUDEDOZEZO_APP_DIR}/tkdnd")
endif()
# libchdr is linked in statically, so its licence travels with the programs; the
# shared libraries' come with the system's packages.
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
