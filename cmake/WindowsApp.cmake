# The Windows x64 application, cross-built with MinGW-w64 (see
# cmake/mingw-w64-x86_64.cmake and scripts/build-windows).
#
# Debian's JUCE uses the system PNG and JPEG libraries instead of its own
# copies. For Windows they are static builds made by scripts/build-windows;
# KOVHULM_WINDOWS_DEPS names their install prefix. zlib is Debian's MinGW
# build (libz-mingw-w64-dev).

set(KOVHULM_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/../windows-deps/prefix" CACHE PATH
    "Install prefix of the static PNG and JPEG libraries for Windows")
get_filename_component(KOVHULM_WINDOWS_DEPS "${KOVHULM_WINDOWS_DEPS}" ABSOLUTE)

set(kovhulm_windows_libs
    "${KOVHULM_WINDOWS_DEPS}/lib/libpng16.a"
    "${KOVHULM_WINDOWS_DEPS}/lib/libjpeg.a"
    "/usr/x86_64-w64-mingw32/lib/libz.a")
foreach(lib IN LISTS kovhulm_windows_libs)
    if(NOT EXISTS "${lib}")
        message(FATAL_ERROR "${lib} is missing: build the Windows application with ./scripts/build-windows")
    endif()
endforeach()

# The wrapper directory comes first: its jpeglib.h settles the `boolean` type
# that MinGW's <rpcndr.h> and libjpeg both declare, then includes the real one.
target_include_directories(kovhulm_core BEFORE PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/mingw-include"
    "${KOVHULM_WINDOWS_DEPS}/include")
target_link_libraries(kovhulm_core PUBLIC ${kovhulm_windows_libs})

# Everything static, the C and C++ runtimes and winpthreads included: the
# executable then needs no DLL that Windows does not ship.
target_link_options(kovhulm_core_Standalone PRIVATE -static)
