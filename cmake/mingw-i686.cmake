# 32-bit Windows, as the product ships, with the mingw-w64 cross compiler.
# The posix thread model gives std::thread; everything is linked statically
# so the tests run under Wine with no DLLs to copy.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# DLLs too: one linked without -static imports libwinpthread-1.dll and fails
# to load.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Double arithmetic must round to double after every operation, as the
# decoder's values are defined; x87 keeps 80-bit intermediates, SSE2 does not.
#
# _GLIBCXX_USE_POSIX_SEMAPHORE: without it libstdc++'s atomic-wait fallback
# under Wine hangs condition_variable_any::wait with a stop_token (the
# reader's pause) now and then; with it on every file it does not. std::latch,
# std::barrier and atomic::wait hang under Wine even so: code built for
# Windows does not use them.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
