// Poly1305, the one-time authenticator: a 16-byte tag of a message under a
// 32-byte key that is used for one message only, fed a slice at a time.
#ifndef VELM_CIPHER_POLY1305_H
#define VELM_CIPHER_POLY1305_H

#include <cstddef>
#include <cstdint>

namespace velm {

constexpr std::size_t kPoly1305KeySize = 32;
constexpr std::size_t kPoly1305TagSize = 16;

// Start with the key, Update with the message in slices of any size (the tag
// is that of the slices joined), Finish for the tag. Finish wipes the key and
// the state, so the object holds nothing of the key afterwards; it may then
// Start again with another key. A key must never tag two messages: whoever
// sees both tags can forge a third.
class Poly1305 final {
 public:
  Poly1305() = default;
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;
  ~Poly1305();

  void Start(const uint8_t key[kPoly1305KeySize]);
  void Update(const uint8_t* data, std::size_t length);
  void Finish(uint8_t tag[kPoly1305TagSize]);

  // Limbs of the accumulator and the multiplier in the form poly1305.cpp
  // chooses for the build; sized for the larger form.
  struct State {
    uint64_t h[5];
    uint64_t r[5];
    // r to r^8 in 26-bit limbs, for the wide method.
    uint32_t powers[8][5];
    uint32_t s[4];  // the key's second half, added at the end
    uint8_t buffer[16];
    uint32_t buffered;
    bool havePowers;
  };

 private:
  State state_{};
};

// Whether two tags are equal, in a time that does not depend on where they
// differ.
bool TagsEqual(const uint8_t a[kPoly1305TagSize], const uint8_t b[kPoly1305TagSize]);

// The wide method's kernel over 26-bit limbs: h = h * r^(n/16) + the
// polynomial of n bytes of full blocks (n a multiple of 128, at least 128),
// with powers r^1 to r^8 as State::powers holds them. Null in a build for a
// processor family without 32-byte integer vectors; it may run only where
// the processor has them.
constexpr std::size_t kPoly1305WideStep = 128;
using Poly1305Lanes = void (*)(uint32_t h[5], const uint32_t powers[8][5], const uint8_t* m,
                               std::size_t n);
extern const Poly1305Lanes kPoly1305WideLanes;

}  // namespace velm

#endif
