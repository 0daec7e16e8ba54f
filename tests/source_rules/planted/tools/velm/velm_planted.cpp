// Planted: the shell reads pad bytes at a position, but includes the library's
// layers beyond its published header, tests _WIN32 outside tools/platform/ and
// uses the key cipher to encrypt, to decrypt and to advance a key.
#include "cipher/key_cipher.h"
#include "platform/tools.h"
#include "services/key_header.h"
#include "velmorix.h"

#ifndef _WIN32
int planted = 1;
#endif

void Planted(velm::KeyCipher* cipher, velm::DataFile* key, uint8_t* block, uint8_t** out,
             int32_t* length) {
  cipher->ReadPad(block, 224, key, 0, velm::kPadAtPosition);
  // cipher->Decrypt(block, 448, out, length) in a comment is no call of it.
  cipher->Encrypt(block, 1, out, length, key);
  cipher->ReadPad(block, 224, key, 0, velm::kPadAdvance);
  velm::KeyCipher copy;
  copy.Decrypt(block, 448, out, length);
}
