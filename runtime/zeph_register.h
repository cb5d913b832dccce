// The register scheme's innermost record lives in r15 (GCC, x86-64). A global register
// variable must be declared before any function definition of the file, so the build
// includes this header first in every file of a program built on that scheme; r15 is then
// never used for anything else there. Foreign code keeps its own r15 for itself and
// restores it before it returns, as the calling convention requires.
#pragma once

#define ZEPH_REGISTER_DECLARED 1
struct context;
register context *zeph_top_register asm("r15");
