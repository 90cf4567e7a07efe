# Cross build for 32-bit Windows consoles (g++-mingw-w64-i686), tested under Wine's 32-bit
# support (wine32:i386) in a 32-bit prefix of its own (cmake/wine32-run).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZQ_MINGW_TARGET i686-w64-mingw32)
set(ZQ_WINE_RUNNER wine32-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
