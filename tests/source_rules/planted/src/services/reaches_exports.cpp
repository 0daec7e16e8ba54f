// Planted: a service that includes the top layer and tests _WIN32 twice.
#include "../exports/export_common.h"
#include "services/status.h"

#if defined(_WIN32)
int planted = 1;
#elif !defined(_WIN32)
int planted = 2;
#endif
