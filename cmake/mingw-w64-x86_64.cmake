# Cross-compiles for Windows x64 with Debian's MinGW-w64 (the POSIX-threads
# variant, whose C++ runtime has std::thread and std::mutex).
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# ./scripts/build-windows does this, together with the static PNG and JPEG
# libraries that JUCE links.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOVHULM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KOVHULM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVHULM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KOVHULM_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${KOVHULM_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${KOVHULM_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot (and from the prefixes
# given in CMAKE_PREFIX_PATH, such as the static PNG and JPEG build); build
# tools run on this machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KOVHULM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is the machine's own: its modules are sources for every
# platform and its code generator (juceaide) runs here.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Debian installs it under the machine's multiarch directory, which the
# cross-build does not search. JUCE 8 dropped MinGW: this build stays on 7.
if(NOT EXISTS "${JUCE_DIR}/JUCEConfig.cmake")
    file(GLOB kovhulm_juce_dirs /usr/lib/*/cmake/JUCE-7.*)
    if(kovhulm_juce_dirs)
        list(GET kovhulm_juce_dirs 0 kovhulm_juce_dir)
        set(JUCE_DIR "${kovhulm_juce_dir}" CACHE PATH "JUCE's CMake package (the machine's JUCE 7)" FORCE)
    endif()
endif()
