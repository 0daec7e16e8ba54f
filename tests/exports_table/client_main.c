/* Loads the library the way a mail program does and calls the key folder
 * queries through every name they are exported under. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "client_loader.h"
#include "velmorix.h"

/* Loads the library named on the command line and calls two of its functions through each name
   listed by the platform's loader source. Every check looks its name up, calls the function with a
   buffer full of 'x', and returns 1 on failure so that main can add up the results. The pointer
   types carry VELM_CALL because the compiler has no other knowledge of how these functions are
   called. */
typedef int32_t(VELM_CALL* chemin_fn)(char*);
typedef int32_t(VELM_CALL* clef_fn)(const char*, char*);

static int check_chemin(void* library, const char* name) {
  chemin_fn fn = (chemin_fn)velm_client_symbol(library, name);
  char buffer[32];
  int32_t result;
  if (fn == NULL) {
    printf("FAIL %s: not found (%s)\n", name, velm_client_error());
    return 1;
  }
  memset(buffer, 'x', sizeof buffer);
  result = fn(buffer);
  /* The result counts the 12 characters of the path and its NUL, 13 in all; byte 13 must still be
     'x', so nothing was written past them. */
  if (result != 13 || memcmp(buffer, "c:\\velmorix\\", 13) != 0 || buffer[13] != 'x') {
    printf("FAIL %s: returned %d and wrote \"%.13s\"\n", name, (int)result, buffer);
    return 1;
  }
  printf("ok   %s\n", name);
  return 0;
}

/* Two arguments through a stdcall pointer: a wrong convention or argument
 * count would unbalance the stack of this caller. */
static int check_clef(void* library, const char* name) {
  clef_fn fn = (clef_fn)velm_client_symbol(library, name);
  char buffer[260];
  int32_t result;
  if (fn == NULL) {
    printf("FAIL %s: not found (%s)\n", name, velm_client_error());
    return 1;
  }
  memset(buffer, 'x', sizeof buffer);
  result = fn("velm-no-such-key-folder\\", buffer);
  /* A missing key folder must give -1 and also an empty name, not an untouched buffer. */
  if (result != -1 || buffer[0] != '\0') {
    printf("FAIL %s: returned %d for a missing key folder, name \"%.8s\"\n", name, (int)result,
           buffer);
    return 1;
  }
  printf("ok   %s\n", name);
  return 0;
}

int main(int argc, char** argv) {
  void* library;
  int failures = 0;
  int i;
  if (argc != 2) {
    printf("usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  library = velm_client_load(argv[1]);
  if (library == NULL) {
    printf("FAIL cannot load %s: %s\n", argv[1], velm_client_error());
    return 1;
  }
  for (i = 0; velm_client_chemin_names[i] != NULL; ++i)
    failures += check_chemin(library, velm_client_chemin_names[i]);
  for (i = 0; velm_client_clef_names[i] != NULL; ++i)
    failures += check_clef(library, velm_client_clef_names[i]);
  /* Released only after the last call, since the function pointers lead into the library. */
  if (velm_client_unload(library) != 0) {
    printf("FAIL cannot release %s\n", argv[1]);
    ++failures;
  }
  if (failures != 0) printf("%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
