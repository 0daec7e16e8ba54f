// The local date as the key commands take it: the current year and month.
#ifndef VELM_TOOLS_VELM_CLOCK_H
#define VELM_TOOLS_VELM_CLOCK_H

namespace velm_shell {

// The current local year (2008 for a tag of 108).
int CurrentYear();
// The current local month, 1 to 12.
int CurrentMonth();

}  // namespace velm_shell

#endif
