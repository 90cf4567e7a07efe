# Cross build for 64-bit Windows consoles (g++-mingw-w64-x86-64), tested under Wine (wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZQ_MINGW_TARGET x86_64-w64-mingw32)
set(ZQ_WINE_RUNNER wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
