/* The POSIX loader of the run-time client: dlopen/dlsym; the shared library
 * exports the plain names only (the VELM aliases belong to other families). */
#include <dlfcn.h>
#include <stddef.h>

#include "client_loader.h"

const char* const velm_client_chemin_names[] = {"VELCheminParDefaut", NULL};
const char* const velm_client_clef_names[] = {"VELClefParDefaut", NULL};

void* velm_client_load(const char* file) {
  return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* velm_client_symbol(void* library, const char* name) {
  return dlsym(library, name);
}

int velm_client_unload(void* library) {
  return dlclose(library);
}

const char* velm_client_error(void) {
  const char* e = dlerror();
  return e != NULL ? e : "no error reported";
}
