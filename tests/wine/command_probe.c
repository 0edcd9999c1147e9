/* Stands in for the command interpreter under test: it shows the command
   line it was started with, so the exact "/c" line handed over is visible. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  printf("probe started: [%s]\n", GetCommandLineA()); /* text mode: CR LF */
  return 3; /* a failing status, which the caller must ignore */
}
