# Cross build for 64-bit Windows with MinGW-w64. The -posix compilers use
# winpthreads, which std::thread needs.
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
# -static: the programs run under Wine and on machines without MinGW's DLLs.
# --allow-multiple-definition: GCC 12's libstdc++ for MinGW defines
# std::type_info::operator== out of line in libstdc++.a while C++23 makes it
# inline in <typeinfo> (GCC bug 110572); both copies are the same code.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
# CTest runs the Windows programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
