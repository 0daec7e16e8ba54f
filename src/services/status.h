// The system's status codes, from the one list in the public header, with
// their names and messages for diagnostics.
#ifndef VELM_SERVICES_STATUS_H
#define VELM_SERVICES_STATUS_H

#include <cstdint>

#include "velmorix.h"

namespace velm {

using Status = int32_t;

// Short name ("VELM_ERR_NOT_FOUND") and message of a code; null for a code
// that is not in the table.
const char* StatusName(Status code) noexcept;
const char* StatusMessage(Status code) noexcept;

}  // namespace velm

// Each step of an exported function runs only while the status is VELM_OK.
#define VELM_FAIL_IF(cond, status_var, code) \
  do {                                       \
    if (cond) (status_var) = (code);         \
  } while (0)

#endif
