/* The Windows loader of the run-time client: LoadLibraryA/GetProcAddress,
 * under both the stdcall-decorated name and the second name. */
#include <stdio.h>
#include <windows.h>

#include "client_loader.h"

const char* const velm_client_chemin_names[] = {"_VELCheminParDefaut@4", "VELCheminParDefaut",
                                                NULL};
const char* const velm_client_clef_names[] = {"_VELClefParDefaut@8", "VELClefParDefaut", NULL};

void* velm_client_load(const char* file) {
  return (void*)LoadLibraryA(file);
}

void* velm_client_symbol(void* library, const char* name) {
  return (void*)GetProcAddress((HMODULE)library, name);
}

int velm_client_unload(void* library) {
  return FreeLibrary((HMODULE)library) ? 0 : -1;
}

const char* velm_client_error(void) {
  static char text[32];
  snprintf(text, sizeof text, "error %lu", (unsigned long)GetLastError());
  return text;
}
