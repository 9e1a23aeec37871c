# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix:
# the POSIX thread model, which std::thread and Qt need).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_PREFIX_PATH=QT ...
# where QT is the Qt for Windows that scripts/qt-windows prints. Qt's tools
# (moc, rcc, uic) are the host's own, from /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSARINE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARINE_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW sysroot and the prefixes named in
# CMAKE_PREFIX_PATH (the cross Qt); programs run at build time from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARINE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
# pkg-config would name the host's libraries (X11's xcb, say): only the sysroot's count.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TESSARINE_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# A cross Qt builds with the host Qt's tools, of the same version.
if(NOT DEFINED QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
endif()
if(NOT DEFINED QT_HOST_PATH_CMAKE_DIR)
    file(GLOB _tessarine_host_qt /usr/lib/*/cmake/Qt6HostInfo)
    if(NOT _tessarine_host_qt)
        message(FATAL_ERROR "No host Qt in /usr/lib/*/cmake: install qt6-base-dev")
    endif()
    list(GET _tessarine_host_qt 0 _tessarine_host_qt)
    cmake_path(GET _tessarine_host_qt PARENT_PATH QT_HOST_PATH_CMAKE_DIR)
endif()

# Wine runs what the build and CTest would run (cross-compiled test programs).
find_program(TESSARINE_WINE NAMES wine64 wine)
if(TESSARINE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARINE_WINE})
endif()
