# Windows layout: one folder that runs wherever it is unpacked or installed.
# bin/ holds the programs with the patch package beside the patcher, which finds
# it there; Tcl and Tk find their scripts in lib/ beside bin/ by themselves.
install(TARGETS patcher_gui pack_boot_disc_program patch_transport_tool RUNTIME DESTINATION bin)
install(FILES "${DUDEDOZEZO_PACKAGE_SOURCE}/manifest.json"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/append.bin"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/CONNECTION.txt"
        DESTINATION bin)
install(DIRECTORY "${DUDEDOZEZO_TCL_SCRIPTS}/tcl8.6" "${DUDEDOZEZO_TCL_SCRIPTS}/tk8.6" "${DUDEDOZEZO_TCL_SCRIPTS}/tcl8"
        DESTINATION lib)
# The licence texts of every library linked into the programs.
install(DIRECTORY "${DUDEDOZEZO_WINDOWS_PREFIX}/share/licenses/" DESTINATION licenses
        PATTERN googletest EXCLUDE)

set(CPACK_PACKAGE_NAME "dudedozezo-patcher")
set(CPACK_PACKAGE_VENDOR "Tavrin playtest")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Patcher that connects your own Duded Ozezo disc image to the Tavrin playtest")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "dudedozezo-patcher-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Duded Ozezo patcher")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "dudedozezo-patcher")
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_PACKAGE_NAME "Duded Ozezo — Tavrin playtest patcher ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Tavrin playtest patcher")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# Read by the installer template in cmake/windows (it replaces CPack's own,
# which installs for every user and needs administrator rights).
set(CPACK_DUDEDOZEZO_NSIS_ICON "${PROJECT_SOURCE_DIR}/patcher_gui/windows/dudedozezo-patcher.ico")
set(CPACK_DUDEDOZEZO_NSIS_PROGRAM "bin\\patcher_gui.exe")
list(PREPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake/windows")
include(CPack)

if(DUDEDOZEZO_DISTRIBUTION)
  # A Linux patcher of the same release, when given, proves the two make the same image.
  set(DUDEDOZEZO_LINUX_PATCHER "" CACHE FILEPATH "A Linux patcher_gui of this release, to compare images with")
  add_test(NAME package.windows_install_and_self_test
           COMMAND "${PROJECT_SOURCE_DIR}/tests/package/windows_install_test.sh" "${CMAKE_BINARY_DIR}"
                   "${DUDEDOZEZO_WINE}" "$<TARGET_FILE:make_synthetic_release>" "${DUDEDOZEZO_LINUX_PATCHER}")
  set_tests_properties(package.windows_install_and_self_test PROPERTIES LABELS package TIMEOUT 900)
endif()
