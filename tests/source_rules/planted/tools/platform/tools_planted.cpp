// Planted: the shell's platform folder may test _WIN32 but includes no layer
// of the library.
#include "platform/tools.h"
#include "services/environment.h"

#ifdef _WIN32
int planted = 1;
#endif
