# The whole tree built as 32-bit Linux (i386) code with the build machine's
# multilib compiler (Debian: g++-multilib). Test programs run under the user-
# mode emulator qemu-i386-static, so this works on a kernel that runs no
# 32-bit programs itself. On such a kernel a test that starts another 32-bit
# program (the CLI tests start `movara`) needs the emulator registered with
# binfmt_misc: scripts/linux32_leg.sh does that where it is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The floating-point model of the 32-bit Windows plug-ins and of every 64-bit
# build: SSE2 scalar arithmetic, each operation rounded to its own type.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(QEMU_I386_PROGRAM qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386_PROGRAM})
