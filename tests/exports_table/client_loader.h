/* A mail program's view of the library: loaded at run time by file name and
 * called through the names its export table gives. */
#ifndef VELM_TESTS_CLIENT_LOADER_H
#define VELM_TESTS_CLIENT_LOADER_H

/* The loader of the host (one source per platform, chosen by the build). */
void* velm_client_load(const char* file);
void* velm_client_symbol(void* library, const char* name);
/* 0 when the library was released. */
int velm_client_unload(void* library);
/* The last loader error, for the report. */
const char* velm_client_error(void);

/* Names under which a caller finds each function, null-terminated lists. */
extern const char* const velm_client_chemin_names[];
extern const char* const velm_client_clef_names[];

#endif
