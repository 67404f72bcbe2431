# Cross-compiles for Windows x86-64 with Debian's mingw-w64 compiler against the
# static libraries that scripts/windows-deps builds; the Windows presets of
# CMakePresets.json name this file:
#
#   export DUDEDOZEZO_WINDOWS_PREFIX=$(scripts/windows-deps)
#   cmake --preset windows
#
# DUDEDOZEZO_WINDOWS_PREFIX may be given with -D instead. Test programs
# run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), so gtest_discover_tests and
# ctest work as on Linux; WINEPREFIX and WINEDEBUG=-all in the environment of
# the build and of ctest choose Wine's folder and quiet it, and a test that
# opens a window needs an X display (xvfb-run).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX threads variant: std::thread, std::mutex and std::condition_variable
# need it with this compiler.
set(_dudedozezo_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_dudedozezo_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dudedozezo_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_dudedozezo_triple}-windres)
# CMake cannot derive the binutils' prefix from a compiler name with a "-posix"
# suffix, and the host's ar writes no symbol index for Windows objects.
foreach(_dudedozezo_tool AR RANLIB NM OBJCOPY OBJDUMP STRIP READELF ADDR2LINE DLLTOOL)
  string(TOLOWER ${_dudedozezo_tool} _dudedozezo_name)
  find_program(CMAKE_${_dudedozezo_tool} ${_dudedozezo_triple}-${_dudedozezo_name})
endforeach()

if(NOT DUDEDOZEZO_WINDOWS_PREFIX AND DEFINED ENV{DUDEDOZEZO_WINDOWS_PREFIX})
  set(DUDEDOZEZO_WINDOWS_PREFIX "$ENV{DUDEDOZEZO_WINDOWS_PREFIX}")
endif()
if(NOT DUDEDOZEZO_WINDOWS_PREFIX OR NOT EXISTS "${DUDEDOZEZO_WINDOWS_PREFIX}/lib/pkgconfig/tk.pc")
  message(FATAL_ERROR "DUDEDOZEZO_WINDOWS_PREFIX must name the folder scripts/windows-deps prints "
                      "(now: '${DUDEDOZEZO_WINDOWS_PREFIX}').")
endif()
set(DUDEDOZEZO_WINDOWS_PREFIX "${DUDEDOZEZO_WINDOWS_PREFIX}" CACHE PATH
    "The static Windows libraries built by scripts/windows-deps")
# try_compile projects read this file again without the command line's settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUDEDOZEZO_WINDOWS_PREFIX)

# Libraries, headers and packages come only from the prefix and the compiler's
# own Windows folder; programs (pkg-config, Wine) from the host.
set(CMAKE_FIND_ROOT_PATH "${DUDEDOZEZO_WINDOWS_PREFIX}" /usr/${_dudedozezo_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix's tcl.pc and tk.pc carry the static flags and the Windows libraries
# Tcl/Tk need; the host's .pc files must not be seen.
set(ENV{PKG_CONFIG_LIBDIR} "${DUDEDOZEZO_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# The prefix holds static libraries only; these tell the find modules so.
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# zlib is Debian's Windows build in the compiler's folder, which also holds its
# DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained .exe: libgcc, libstdc++ and winpthreads linked in, so no
# compiler DLL has to travel beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# gtest_discover_tests lists a test program's tests when ctest runs, not when it
# is built, so a build needs no Wine. Each listing starts Wine (seconds; a new
# WINEPREFIX takes far longer), more than the default DISCOVERY_TIMEOUT of 5 s.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Debian's wine64 package keeps its launcher in Wine's library folder, off the PATH.
find_program(DUDEDOZEZO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
             DOC "Runs the Windows test programs")
if(DUDEDOZEZO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${DUDEDOZEZO_WINE}")
else()
  message(WARNING "No wine64 found: Windows test programs cannot run here (scripts/windows-deps installs it).")
endif()
