# Cross-building for 64-bit Windows on Debian 12 with mingw-w64's GCC
# (g++-mingw-w64-x86-64-posix): the posix thread model, since GCC 12's win32 model has no
# std::thread or std::mutex. Qt is the static one scripts/windows-qt builds, whose folder
# MULTICHAT_WINDOWS_QT names (a cache variable, or the environment's on the first run);
# its tools (moc, rcc, uic) are Debian's Linux Qt of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(multichat_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${multichat_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${multichat_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${multichat_triple}-windres)

if(NOT MULTICHAT_WINDOWS_QT AND DEFINED ENV{MULTICHAT_WINDOWS_QT})
    set(MULTICHAT_WINDOWS_QT "$ENV{MULTICHAT_WINDOWS_QT}" CACHE PATH
        "The static Qt for Windows that scripts/windows-qt built")
endif()
if(NOT MULTICHAT_WINDOWS_QT)
    message(FATAL_ERROR "No Qt for Windows: run MULTICHAT_WINDOWS_QT=$(scripts/windows-qt) "
        "cmake --preset windows (scripts/windows-test does it all)")
endif()
# The compiler checks run in projects of their own, which see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MULTICHAT_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${multichat_triple} ${MULTICHAT_WINDOWS_QT})
list(APPEND CMAKE_PREFIX_PATH ${MULTICHAT_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# Everything linked in, so that the executables need no libstdc++, libgcc or winpthread
# DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
