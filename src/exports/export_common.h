// The steps the exported families share, in one include for the families
// that take them all: call objects, sources, targets and received layers.
#ifndef VELM_EXPORTS_EXPORT_COMMON_H
#define VELM_EXPORTS_EXPORT_COMMON_H

#include "exports/call_objects.h"    // the call's Environment, data files, cipher
#include "exports/received_layer.h"  // key files of received headers, pads, markers
#include "exports/source_file.h"     // sources read whole or by slices
#include "exports/target_file.h"     // targets put in place whole
#include "services/verbose.h"

#endif
