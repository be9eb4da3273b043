# Toolchain of the libraries of the Windows stack: the project's mingw-w64 toolchain, with the
# compiler's runtime in DLLs (as Qt's own DLLs have it) and without wine as the emulator.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "")
unset(CMAKE_CROSSCOMPILING_EMULATOR)
