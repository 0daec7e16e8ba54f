// What the shell says when a command fails or warns: status texts, error and
// usage lines, and names escaped so that no byte of them reaches the terminal raw.
#ifndef VELM_TOOLS_VELM_DIAGNOSTICS_H
#define VELM_TOOLS_VELM_DIAGNOSTICS_H

#include <cstdint>
#include <string>

namespace velm_shell {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A name or text as printed: control bytes as \xNN, so that no name that
// comes from a message, a key file or a bundle can move the cursor, retitle
// the terminal or fake a line of the output. Every error and warning line
// goes through it.
std::string Escaped(const std::string& name);

// What the shell says of a body that its tag or its end check found
// damaged behind a whole armour.
constexpr char kBodyDamaged[] = "the message body is damaged";

// The message of a status code from the system's table.
const char* StatusText(int32_t status);

// "velm: FILE: message (code)" on standard error; returns kExitFailure.
int Fail(const std::string& file, int32_t status);
// The line "velm: FILE: text\n" that FailText writes.
std::string ErrorLine(const std::string& file, const std::string& text);
// "velm: FILE: text" on standard error; returns kExitFailure.
int FailText(const std::string& file, const std::string& text);
// "velm COMMAND: text (see 'velm COMMAND --help')"; returns kExitUsage.
int UsageError(const std::string& command, const std::string& text);
// "velm: warning: text" on standard error.
void Warn(const std::string& text);

}  // namespace velm_shell

#endif
