// Text messages in the host's local form (UTF-8 with LF on POSIX) turned into
// the library's (Windows-1252 with CR LF) before encryption, and back after.
#ifndef VELM_TOOLS_VELM_LOCALTEXT_H
#define VELM_TOOLS_VELM_LOCALTEXT_H

#include <cstdio>
#include <string>

#include "velm_output.h"

namespace velm_shell {

// Whether the text commands convert by default (false where the local form
// is already the library's, and with --raw).
bool ConvertsLocalText();

// UTF-8 read from `in` written to `out` as Windows-1252, a lone LF becoming
// CR LF, or, when `canonical`, in the library's canonical form (which it
// takes without converting it again), in the same pass. A character
// without a Windows-1252 form fails naming its line and column, unless
// `translit` takes the nearest one; bytes that are not UTF-8 fail likewise.
// False after printing why (naming `name`).
bool ToLibraryText(std::FILE* in, const std::string& name, Sink* out, bool translit,
                   bool canonical);

// Windows-1252 read from `in` written to `out` as UTF-8, each CR LF becoming
// LF. A byte that is no Windows-1252 character fails naming its line and column.
bool FromLibraryText(std::FILE* in, const std::string& name, Sink* out);

}  // namespace velm_shell

#endif
