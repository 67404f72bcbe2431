# Builds Linux x86-64 programs that start on any desktop with glibc 2.31 or
# later: Debian's clang-16 compiles against the Debian 11 sysroot and the static
# libraries that scripts/portable-deps builds, libc++ and libgcc linked in; what
# is left to the machine is glibc and the X client libraries. The dist preset
# names this file:
#
#   export DUDEDOZEZO_PORTABLE_PREFIX=$(scripts/portable-deps)
#   cmake --preset dist
#
# DUDEDOZEZO_PORTABLE_PREFIX may be given with -D instead.

# Not a cross build: the programs run on the building machine too, which runs
# the build's own generators.
if(NOT DUDEDOZEZO_PORTABLE_PREFIX AND DEFINED ENV{DUDEDOZEZO_PORTABLE_PREFIX})
  set(DUDEDOZEZO_PORTABLE_PREFIX "$ENV{DUDEDOZEZO_PORTABLE_PREFIX}")
endif()
if(NOT DUDEDOZEZO_PORTABLE_PREFIX OR NOT EXISTS "${DUDEDOZEZO_PORTABLE_PREFIX}/sysroot/usr/include/stdio.h")
  message(FATAL_ERROR "DUDEDOZEZO_PORTABLE_PREFIX must name the folder scripts/portable-deps prints "
                      "(now: '${DUDEDOZEZO_PORTABLE_PREFIX}').")
endif()
set(DUDEDOZEZO_PORTABLE_PREFIX "${DUDEDOZEZO_PORTABLE_PREFIX}" CACHE PATH
    "The sysroot and static libraries built by scripts/portable-deps")
set(DUDEDOZEZO_PORTABLE ON CACHE INTERNAL "Built by the portable Linux toolchain")
# try_compile projects read this file again without the command line's settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUDEDOZEZO_PORTABLE_PREFIX)

set(CMAKE_SYSROOT "${DUDEDOZEZO_PORTABLE_PREFIX}/sysroot")
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
# libc++ 16 has no std::unary_function, which Boost 1.74 uses unless told.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -DBOOST_NO_CXX98_FUNCTION_BASE")
# libc++ and the compiler's runtime go into each program; glibc 2.31 keeps
# threads in libpthread, which -pthread names.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++ -static-libstdc++ -static-libgcc -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-stdlib=libc++ -static-libstdc++ -static-libgcc -pthread")

# Libraries, headers and packages come only from the prefix and the sysroot;
# programs (pkg-config, the host's tools) from the host. The sysroot's shared
# libraries are Debian 11's, which a player's machine may not have: each
# library but glibc and the X client libraries is named static here, or is
# static only in the prefix.
set(CMAKE_FIND_ROOT_PATH "${DUDEDOZEZO_PORTABLE_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(_dudedozezo_libdir "${CMAKE_SYSROOT}/usr/lib/x86_64-linux-gnu")
set(BZIP2_LIBRARY_RELEASE "${_dudedozezo_libdir}/libbz2.a" CACHE FILEPATH "bzip2, static")
set(LIBLZMA_LIBRARY_RELEASE "${_dudedozezo_libdir}/liblzma.a" CACHE FILEPATH "liblzma, static")
set(DUDEDOZEZO_ZSTD_LIBRARY "${_dudedozezo_libdir}/libzstd.a" CACHE FILEPATH "zstd, static")
# The prefix's tcl.pc and tk.pc carry the static flags; the host's .pc files
# must not be seen.
set(ENV{PKG_CONFIG_LIBDIR} "${DUDEDOZEZO_PORTABLE_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
