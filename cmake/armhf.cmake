# Cross build for 32-bit ARM (hard float) with Debian's cross compiler and
# the armhf multiarch -dev packages (scripts/install-deps.sh armhf).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QN_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${QN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QN_TRIPLET}-g++)
set(CMAKE_STRIP ${QN_TRIPLET}-strip)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_LIBRARY_ARCHITECTURE ${QN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${QN_TRIPLET} /usr/lib/${QN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config answers from the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QN_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under user-mode emulation; the dynamic loader and the
# shared libraries are the multiarch ones under /usr/lib/arm-linux-gnueabihf.
find_program(QN_QEMU_ARM qemu-arm)
if(QN_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QN_QEMU_ARM})
endif()

# GCC notes that the way some types are passed changed in GCC 7.1; every
# object of this build comes from one compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
