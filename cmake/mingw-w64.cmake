# What both Windows cross builds share, with Debian's mingw-w64 for ZQ_MINGW_TARGET: the posix
# thread model (for std::thread's sleeps), and the C++ runtime, GCC's support library and the
# threads library linked statically. The C runtime is the system's msvcrt.dll, so the .exe files
# import KERNEL32.dll and msvcrt.dll (and the timer's WINMM.dll), which every Windows has, and
# nothing else. Tests run under Wine through ZQ_WINE_RUNNER.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZQ_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQ_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZQ_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/${ZQ_WINE_RUNNER})
