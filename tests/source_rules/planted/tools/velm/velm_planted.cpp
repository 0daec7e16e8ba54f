// Planted: the shell includes the library's layers, but tests _WIN32 outside
// tools/platform/.
#include "platform/tools.h"
#include "services/key_header.h"
#include "velmorix.h"

#ifndef _WIN32
int planted = 1;
#endif
