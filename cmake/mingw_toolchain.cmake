# 64-bit Windows through MinGW-w64. The "posix" compilers are the ones that have std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/windows_deps.sh" prefix
    OUTPUT_VARIABLE CORVA_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${CORVA_WINDOWS_PREFIX}/complete")
    message(FATAL_ERROR "The libraries for Windows are not built yet: run ./dev build windows")
endif()

set(CMAKE_FIND_ROOT_PATH "${CORVA_WINDOWS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
