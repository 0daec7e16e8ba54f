// Planted: a format that includes the bundle layer above it.
#include "bundle/pj_archive.h"
#include "formats/text_message.h"
#include "services/environment.h"
