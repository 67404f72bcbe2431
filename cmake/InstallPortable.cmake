# Portable Linux layout, as the Windows one: one folder that runs wherever it is
# unpacked. bin/ holds the programs with the patch package beside the patcher,
# which finds it there, and tkdnd beside it; lib/ holds Tcl's and Tk's scripts,
# which the patcher points Tcl and Tk at; the launcher opens bin/patcher_gui
# from wherever the folder lies.
install(TARGETS patcher_gui pack_boot_disc_program patch_transport_tool RUNTIME DESTINATION bin)
install(FILES "${DUDEDOZEZO_PACKAGE_SOURCE}/manifest.json"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/append.bin"
              "${DUDEDOZEZO_PACKAGE_SOURCE}/CONNECTION.txt"
        DESTINATION bin)
install(FILES ${DUDEDOZEZO_TKDND_FILES} DESTINATION bin/tkdnd)
install(DIRECTORY "${DUDEDOZEZO_TCL_SCRIPTS}/tcl8.6" "${DUDEDOZEZO_TCL_SCRIPTS}/tk8.6" DESTINATION lib)
# The licence texts of every library linked into the programs.
install(DIRECTORY "${DUDEDOZEZO_PORTABLE_PREFIX}/share/licenses/" DESTINATION licenses PATTERN googletest EXCLUDE)
install(DIRECTORY "${DUDEDOZEZO_CHDR_LICENSES}/" DESTINATION licenses/libchdr)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/packaging/portable/dudedozezo-patcher.desktop" DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/dudedozezo-patcher.svg" DESTINATION .)

set(CPACK_PACKAGE_NAME "dudedozezo-patcher")
set(CPACK_PACKAGE_VENDOR "Tavrin playtest")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Patcher that connects your own Duded Ozezo disc image to the Tavrin playtest")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "dudedozezo-patcher-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_GENERATOR "TGZ")
set(CPACK_STRIP_FILES ON)
include(CPack)

if(DUDEDOZEZO_DISTRIBUTION)
  # A patcher of the system-library build, when given, proves the two make the same images.
  set(DUDEDOZEZO_LINUX_PATCHER "" CACHE FILEPATH "A patcher_gui of the system-library build, to compare images with")
  add_test(NAME package.portable_self_test
           COMMAND "${PROJECT_SOURCE_DIR}/tests/package/portable_test.sh" "${CMAKE_BINARY_DIR}"
                   "$<TARGET_FILE:make_synthetic_release>" "${DUDEDOZEZO_LINUX_PATCHER}")
  set_tests_properties(package.portable_self_test PROPERTIES LABELS package TIMEOUT 1800)
endif()
