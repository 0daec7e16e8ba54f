// What inspect reads of an encrypted input, said by the decryptions too: the
// key file a failed decryption needs, and the integrity a successful one found.
#ifndef VELM_TOOLS_VELM_INSPECT_H
#define VELM_TOOLS_VELM_INSPECT_H

#include <cstdint>
#include <string>

namespace velm_shell {

// The failure of a decryption of `input`: for a key file that is missing,
// the key file it needs, found in `readable` (the input's bytes) as inspect
// finds it; otherwise as Fail. Returns kExitFailure.
int FailDecryption(const std::string& input, const std::string& readable, const std::string& keys,
                   int32_t status);
// What a decryption that succeeded says of its input's integrity, as the
// library reads `readable` (the input's bytes), or its first two headers
// `front` when not null: "verified", "unverified (made before integrity
// tags)", or empty when that cannot be read.
std::string IntegrityOf(const std::string& readable, const std::string& keys,
                        const uint8_t* front = nullptr);
// "FILE: WORDS" on standard error once the command's output is in place;
// nothing with -q or empty words.
void SayIntegrity(const std::string& input, const std::string& words);

}  // namespace velm_shell

#endif
