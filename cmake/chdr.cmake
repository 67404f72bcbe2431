# libchdr, the CHD reader, as the imported target chdr::chdr: the static
# library built from Debian's source package with the zstd and zlib it needs.
# On Linux scripts/lib/chdr.sh builds it into a prefix that DUDEDOZEZO_CHDR_PREFIX
# names (scripts/chdr-deps prints it); it links Debian's own libzstd and zlib.
# On Windows it is in the libraries' prefix, beside the zstd built for it, and
# zlib is Debian's Windows build.
if(WIN32)
  set(chdr_prefix "${DUDEDOZEZO_WINDOWS_PREFIX}")
elseif(DUDEDOZEZO_PORTABLE)
  set(chdr_prefix "${DUDEDOZEZO_PORTABLE_PREFIX}")
else()
  set(DUDEDOZEZO_CHDR_PREFIX "$ENV{DUDEDOZEZO_CHDR_PREFIX}" CACHE PATH
      "The static libchdr that scripts/chdr-deps builds (its prefix, which it prints)")
  if(NOT DUDEDOZEZO_CHDR_PREFIX)
    # A preset alone must configure: the script builds libchdr once into the
    # cache (seconds) and prints where, as every script of the project asks it.
    if(DUDEDOZEZO_FUZZ)
      set(chdr_flavour fuzz)
    else()
      set(chdr_flavour plain)
    endif()
    message(STATUS "Asking scripts/chdr-deps for libchdr (${chdr_flavour})")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/chdr-deps" ${chdr_flavour}
                    OUTPUT_VARIABLE chdr_output ERROR_VARIABLE chdr_errors RESULT_VARIABLE chdr_status)
    string(STRIP "${chdr_output}" chdr_output)
    string(REGEX REPLACE ".*\n" "" chdr_output "${chdr_output}")
    if(NOT chdr_status EQUAL 0 OR NOT chdr_output)
      message(FATAL_ERROR "libchdr could not be built by scripts/chdr-deps:\n${chdr_errors}")
    endif()
    set(DUDEDOZEZO_CHDR_PREFIX "${chdr_output}" CACHE PATH
        "The static libchdr that scripts/chdr-deps builds (its prefix, which it prints)" FORCE)
  endif()
  set(chdr_prefix "${DUDEDOZEZO_CHDR_PREFIX}")
endif()
set(chdr_library "${chdr_prefix}/lib/libchdr.a")
if(NOT chdr_prefix OR NOT EXISTS "${chdr_library}" OR NOT EXISTS "${chdr_prefix}/include/libchdr/chd.h")
  if(WIN32)
    message(FATAL_ERROR "libchdr is not in the Windows libraries' prefix '${chdr_prefix}'; "
                        "scripts/windows-deps builds it.")
  endif()
  message(FATAL_ERROR "DUDEDOZEZO_CHDR_PREFIX must name the folder scripts/chdr-deps prints "
                      "(now: '${chdr_prefix}').")
endif()

find_package(ZLIB REQUIRED)
add_library(chdr::chdr STATIC IMPORTED)
set_target_properties(chdr::chdr PROPERTIES IMPORTED_LOCATION "${chdr_library}" INTERFACE_INCLUDE_DIRECTORIES
                                                                                "${chdr_prefix}/include")
if(WIN32)
  add_library(chdr_zstd STATIC IMPORTED)
  set_target_properties(chdr_zstd PROPERTIES IMPORTED_LOCATION "${chdr_prefix}/lib/libzstd.a")
  set_property(TARGET chdr::chdr PROPERTY INTERFACE_LINK_LIBRARIES chdr_zstd ZLIB::ZLIB)
elseif(DUDEDOZEZO_PORTABLE)
  # The sysroot's static zstd, which the toolchain file names.
  set_property(TARGET chdr::chdr PROPERTY INTERFACE_LINK_LIBRARIES "${DUDEDOZEZO_ZSTD_LIBRARY}" ZLIB::ZLIB)
else()
  find_package(zstd CONFIG REQUIRED)
  set_property(TARGET chdr::chdr PROPERTY INTERFACE_LINK_LIBRARIES zstd::libzstd_shared ZLIB::ZLIB)
endif()
# Its licence travels in the packages (cmake/Install.cmake; on Windows with the
# prefix's other licences).
set(DUDEDOZEZO_CHDR_LICENSES "${chdr_prefix}/share/licenses/libchdr" CACHE INTERNAL "")
