// Planted: the platform layer may test _WIN32 but includes no layer.
#include "cipher/key_cipher.h"
#include "platform/platform.h"

#ifdef _WIN32
int planted = 1;
#endif
