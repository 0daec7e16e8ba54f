// Text armour taken off a message and put on again, for the tests that damage
// the layer inside it and send it on behind a check value that matches.
#ifndef VELM_TESTS_ARMOUR_H
#define VELM_TESTS_ARMOUR_H

#include <string>

#include "support/temp_dir.h"

namespace velm_test {

// `layer` armoured, as the library writes a text message's body.
std::string Armoured(const Bytes& layer);

// The layer that the armour of `message` holds, from its "#BINASCII1#" marker
// on. The case fails, and the answer is empty, when there is no armour or it
// does not decode.
Bytes ArmouredLayer(const std::string& message);

// `message` with its armour replaced by `layer` armoured anew.
std::string Rearmoured(const std::string& message, const Bytes& layer);

}  // namespace velm_test

#endif
