# Cross build for Windows x64 with the mingw-w64 posix compilers (the win32
# thread model has no std::thread). Everything is linked statically, so the
# programs and the plugin DLL import only system libraries.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DORVANE_WIN_DEPS="<prefix>;<prefix>..."    # from scripts/windows/build-deps.sh
#
# ORVANE_WIN_DEPS (cache variable or environment variable) lists the install
# prefixes of the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

# Windows 10 API level everywhere (also in the dependencies built with this file).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED ORVANE_WIN_DEPS AND DEFINED ENV{ORVANE_WIN_DEPS})
  set(ORVANE_WIN_DEPS "$ENV{ORVANE_WIN_DEPS}")
endif()
set(ORVANE_WIN_DEPS "${ORVANE_WIN_DEPS}" CACHE STRING "Install prefixes of the cross-built Windows libraries")
# try_compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN_DEPS)

# Libraries and headers come only from the mingw-w64 sysroot and the
# dependency prefixes; programs (protoc, python3) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} ${ORVANE_WIN_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${ORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: zlib's sysroot also has a DLL import library.
set(ZLIB_USE_STATIC_LIBS ON)
set(Protobuf_USE_STATIC_LIBS ON)
