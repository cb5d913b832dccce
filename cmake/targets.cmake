# The targets the suite builds for, one entry each. CMake reads the entry of the target it
# configures (SUITE_TARGET); the driver (harness/suite/targets.py) reads them all, in this form
# only: suite_target(NAME KEY value...), words separated by blanks.
#   LABEL      the target's name in tables and results, when it differs from NAME
#   TOOLCHAIN  the toolchain file, relative to the source root; none for this machine's own
#   EMULATOR   the command that runs its programs where this machine cannot
#   SYSROOT    the C library the programs run against there, given to the emulator as -L
#   COUNTER    the emulator that counts its programs' instructions (./suite run --measure
#              instructions), with the processor model it emulates pinned: the C library
#              chooses its routines by the processor, so another model gives other counts
#   PACKAGES   the Debian packages that build and run it, beyond CMake, Ninja and the host's g++
#   PROGRAMS   what it builds, of zcheck orrery spiral relay greet widemath hexval
#   MACHINES   what `uname -m` says on a machine whose own target it is
#   ALSO_ON    what it says on other machines that run its programs too
#   DEFAULT    ./suite run and ./suite test take it when no --target is given

function(suite_target name)
  if(NOT name STREQUAL SUITE_TARGET)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEFAULT" "LABEL;TOOLCHAIN;SYSROOT"
                        "EMULATOR;PACKAGES;PROGRAMS;MACHINES;ALSO_ON;COUNTER")
  set(emulator ${arg_EMULATOR})
  if(arg_SYSROOT)
    list(APPEND emulator -L ${arg_SYSROOT})
  endif()
  set(SUITE_TARGET_KNOWN ON PARENT_SCOPE)
  set(SUITE_TOOLCHAIN "${arg_TOOLCHAIN}" PARENT_SCOPE)
  set(SUITE_EMULATOR_COMMAND "${emulator}" PARENT_SCOPE)
  set(SUITE_PROGRAMS "${arg_PROGRAMS}" PARENT_SCOPE)
endfunction()

suite_target(x86_64 LABEL x86-64 DEFAULT
  COUNTER qemu-x86_64 -cpu qemu64
  MACHINES x86_64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(i386 DEFAULT
  COUNTER qemu-i386 -cpu qemu32
  TOOLCHAIN cmake/toolchain-i386.cmake
  EMULATOR qemu-i386
  PACKAGES g++-12-multilib qemu-user
  MACHINES i386 i486 i586 i686
  ALSO_ON x86_64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(armv7 DEFAULT
  COUNTER qemu-arm -cpu cortex-a15
  TOOLCHAIN cmake/toolchain-armv7.cmake
  EMULATOR qemu-arm
  SYSROOT /usr/arm-linux-gnueabi
  PACKAGES g++-arm-linux-gnueabi qemu-user
  ALSO_ON armv7l armv8l aarch64
  PROGRAMS zcheck orrery spiral relay greet widemath hexval)

suite_target(armhf
  COUNTER qemu-arm -cpu cortex-a15
  TOOLCHAIN cmake/toolchain-armhf.cmake
  EMULATOR qemu-arm
  SYSROOT /usr/arm-linux-gnueabihf
  PACKAGES g++-arm-linux-gnueabihf qemu-user
  MACHINES armv7l armv8l
  ALSO_ON aarch64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(aarch64
  COUNTER qemu-aarch64 -cpu cortex-a57
  TOOLCHAIN cmake/toolchain-aarch64.cmake
  EMULATOR qemu-aarch64
  SYSROOT /usr/aarch64-linux-gnu
  PACKAGES g++-aarch64-linux-gnu qemu-user
  MACHINES aarch64 arm64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(mips64el
  COUNTER qemu-mips64el -cpu 5KEf
  TOOLCHAIN cmake/toolchain-mips64el.cmake
  EMULATOR qemu-mips64el
  SYSROOT /usr/mips64el-linux-gnuabi64
  PACKAGES g++-mips64el-linux-gnuabi64 qemu-user
  MACHINES mips64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(mipsel
  COUNTER qemu-mipsel -cpu 24Kf
  TOOLCHAIN cmake/toolchain-mipsel.cmake
  EMULATOR qemu-mipsel
  SYSROOT /usr/mipsel-linux-gnu
  PACKAGES g++-mipsel-linux-gnu qemu-user
  MACHINES mips
  ALSO_ON mips64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(ppc64el
  COUNTER qemu-ppc64le -cpu power9
  TOOLCHAIN cmake/toolchain-ppc64el.cmake
  EMULATOR qemu-ppc64le
  SYSROOT /usr/powerpc64le-linux-gnu
  PACKAGES g++-powerpc64le-linux-gnu qemu-user
  MACHINES ppc64le
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(riscv64
  COUNTER qemu-riscv64 -cpu rv64
  TOOLCHAIN cmake/toolchain-riscv64.cmake
  EMULATOR qemu-riscv64
  SYSROOT /usr/riscv64-linux-gnu
  PACKAGES g++-riscv64-linux-gnu qemu-user
  MACHINES riscv64
  PROGRAMS zcheck orrery spiral relay greet)

suite_target(s390x
  COUNTER qemu-s390x -cpu qemu
  TOOLCHAIN cmake/toolchain-s390x.cmake
  EMULATOR qemu-s390x
  SYSROOT /usr/s390x-linux-gnu
  PACKAGES g++-s390x-linux-gnu qemu-user
  MACHINES s390x
  PROGRAMS zcheck orrery spiral relay greet)
