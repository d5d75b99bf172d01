// libjpeg's header for the MinGW build.
//
// <windows.h> brings in <rpcndr.h>, which declares `boolean` as unsigned char
// at global scope; libjpeg's <jmorecfg.h> then skips its own declaration. JUCE
// includes <jpeglib.h> inside its own namespace and names that namespace's
// `boolean`, so declare it here, where this header is included, with the very
// type the Windows build of libjpeg was compiled with.

#ifndef KOVHULM_MINGW_JPEGLIB_WRAPPER_H
#define KOVHULM_MINGW_JPEGLIB_WRAPPER_H

typedef unsigned char boolean;

#endif

#include_next <jpeglib.h>
