# Cross build for Windows x86-64 from Debian with mingw-w64 (the posix thread model, for
# std::thread) and Debian's own Boost headers; the programs run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost is header-only here (asio, system, function). The compiler sees it through a folder that
# holds only a link to Debian's headers, so that no other header of /usr/include reaches it.
set(VORN_MINGW_BOOST_ROOT ${CMAKE_BINARY_DIR}/mingw-boost)
file(MAKE_DIRECTORY ${VORN_MINGW_BOOST_ROOT}/include)
file(CREATE_LINK /usr/include/boost ${VORN_MINGW_BOOST_ROOT}/include/boost SYMBOLIC)
set(Boost_INCLUDE_DIR ${VORN_MINGW_BOOST_ROOT}/include CACHE PATH "Boost headers for mingw-w64")
set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "Debian's Boost CMake files describe the Linux libraries")

# The C++ runtime and libwinpthread go inside every program and the DLL, so that nothing but the
# system's own DLLs and the library's must be found at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test discovery and ctest run the programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
