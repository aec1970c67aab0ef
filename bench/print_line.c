/* The floor for start-up: a dynamically linked C program that prints one line. */
#include <stdio.h>

int main(void) {
  puts("Version: 0.0.0");
  return 0;
}
