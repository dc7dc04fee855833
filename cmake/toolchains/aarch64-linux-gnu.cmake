# Cross build for Linux on AArch64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu, which keeps the target's headers and libraries under
# /usr/aarch64-linux-gnu). Tests run on the build machine under user-mode
# emulation (qemu-user's qemu-aarch64) through CMAKE_CROSSCOMPILING_EMULATOR,
# so plain `ctest` runs them as on the target. Sanitizers stay off here: the
# fixed shadow-memory layouts of ASan and TSan do not work under qemu-user.
#
#   cmake --preset aarch64        (see CMakePresets.json)
#   cmake -G Ninja -B build/x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The target's binaries are ELF. Said here because a configure that failed
# before the cross compiler was installed leaves CMAKE_EXECUTABLE_FORMAT
# "Unknown" in the cache, and the next configure of that tree then refuses
# the install RPATH of every shared library.
set(CMAKE_EXECUTABLE_FORMAT ELF)

set(EMBMS_CROSS_TRIPLE aarch64-linux-gnu)
set(EMBMS_CROSS_ROOT /usr/${EMBMS_CROSS_TRIPLE}
    CACHE PATH "Target libraries and headers of the cross toolchain (also the emulator's root)")

set(CMAKE_C_COMPILER ${EMBMS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EMBMS_CROSS_TRIPLE}-g++)

# Libraries, headers and packages come from the target's tree only; programs
# (the emulator, code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${EMBMS_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(EMBMS_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
             DOC "User-mode emulator that runs the cross-built tests")
# Address-space limit of one emulated test, in KiB. The emulator only reserves
# the guest's mappings and then keeps per-page bookkeeping for them, so a
# mapping that a device's kernel refuses at once (a stack of terabytes, say)
# succeeds under qemu and grows the emulator until the machine runs out of
# memory. The limit makes such a mapping fail as it does on the device.
set(EMBMS_EMULATOR_VMEM_KB 16777216 CACHE STRING
    "ulimit -v for each emulated test process (KiB)")
if(EMBMS_QEMU_AARCH64)
  # -L makes the emulator resolve the target's loader and libraries (libc,
  # libstdc++) under the cross root; the build tree's own shared libraries are
  # found through their absolute build rpath, which lies outside that root.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /bin/sh -c "ulimit -v ${EMBMS_EMULATOR_VMEM_KB} && exec \"$0\" \"$@\""
      ${EMBMS_QEMU_AARCH64} -L ${EMBMS_CROSS_ROOT})
else()
  message(WARNING "qemu-aarch64 not found (Debian package qemu-user): the cross-built tests "
                  "cannot run on this machine")
endif()
