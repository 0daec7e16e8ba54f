/* A caller of the installed library: asks for the default key folder and
 * checks the answer that every installation gives. */
#include <stdio.h>
#include <string.h>
#include <velmorix.h>

int main(void) {
  char folder[16];
  int32_t n = VELCheminParDefaut(folder);
  if (n != 13 || strcmp(folder, "c:\\velmorix\\") != 0) {
    fprintf(stderr, "unexpected default folder %s (%d)\n", folder, (int)n);
    return 1;
  }
  printf("%s\n", folder);
  return VELM_OK;
}
