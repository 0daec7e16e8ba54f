// Planted: the shell takes the library's classes through the header the
// library publishes for it, which the rules allow.
#include "exports/published.h"
#include "velmorix.h"
