# The board: 32-bit little-endian MIPS, built with Debian's cross compiler
# (g++-mipsel-linux-gnu) against the mipsel libraries that
# scripts/board-sysroot.sh unpacks into VEXA_BOARD_SYSROOT. The programs run
# here under qemu-user with the sysroot's dynamic loader and libraries.
#
#   scripts/board-sysroot.sh $PWD/build/board/sysroot
#   cmake -S . -B build/board -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mipsel-linux-gnu.cmake \
#         -DVEXA_BOARD_SYSROOT=$PWD/build/board/sysroot
#
# Nothing here names a module: a new one builds for the board as it lands.
#
# Debian 12 built its mipsel libraries with a 32-bit time_t; the tree is built
# with a 64-bit one (as the board's own libraries are). Under emulation a
# call that hands such a library a time_t, or a struct holding one (libzip's
# zip_stat and zip_file_set_mtime, uuid_time, a caller-held
# mbedtls_ssl_session), does not agree with it: keep time_t out of those
# calls, or convert at the call.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(VEXA_TRIPLE mipsel-linux-gnu)

if(NOT VEXA_BOARD_SYSROOT)
    set(VEXA_BOARD_SYSROOT "$ENV{VEXA_BOARD_SYSROOT}")
endif()
if(NOT VEXA_BOARD_SYSROOT OR NOT EXISTS "${VEXA_BOARD_SYSROOT}/lib/ld.so.1")
    message(FATAL_ERROR "VEXA_BOARD_SYSROOT must name a sysroot made by scripts/board-sysroot.sh")
endif()
# try_compile projects read the toolchain file again; hand them the sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXA_BOARD_SYSROOT)

set(CMAKE_C_COMPILER ${VEXA_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VEXA_TRIPLE}-g++)
set(CMAKE_SYSROOT "${VEXA_BOARD_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE ${VEXA_TRIPLE})

set(CMAKE_FIND_ROOT_PATH "${VEXA_BOARD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes the paths they give.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VEXA_BOARD_SYSROOT}/usr/lib/${VEXA_TRIPLE}/pkgconfig:${VEXA_BOARD_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VEXA_BOARD_SYSROOT}")

# The emulator finds the loader and libraries through QEMU_LD_PREFIX, which a
# program a test starts through it inherits; VEXA_EMULATOR tells the tests
# they run emulated, and with what. Only the tests need it: the program alone
# builds without.
find_program(VEXA_QEMU qemu-mipsel)
find_program(VEXA_ENV env)
if(VEXA_QEMU AND VEXA_ENV)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${VEXA_ENV} QEMU_LD_PREFIX=${VEXA_BOARD_SYSROOT} VEXA_EMULATOR=${VEXA_QEMU} ${VEXA_QEMU})
endif()
