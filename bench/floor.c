/* The floor of a file encryption: the essential work alone, for the bench to
   set velm beside. Reads the source and a stretch of each of two pads in
   1 MiB slices, combines them by XOR and writes a header, a header and the
   data, as an encrypted file is laid out.

   usage: floor SOURCE PAD1 PAD2 TARGET */
#define _POSIX_C_SOURCE 200112L /* posix_memalign */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kSlice = 1 << 20, kHeader = 224 };

static int read_full(FILE* f, unsigned char* out, size_t n) {
  return fread(out, 1, n, f) == n;
}

static unsigned char* aligned_block(size_t n) {
  void* p = NULL;
  return posix_memalign(&p, 64, n) == 0 ? p : NULL;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: floor SOURCE PAD1 PAD2 TARGET\n", stderr);
    return 2;
  }
  FILE* src = fopen(argv[1], "rb");
  FILE* pad1 = fopen(argv[2], "rb");
  FILE* pad2 = fopen(argv[3], "rb");
  FILE* out = fopen(argv[4], "wb");
  /* Blocks on a cache line, as the library's slices are: the kernel's
   * copies into a block one line off run clearly slower. */
  unsigned char* a = aligned_block(kSlice);
  unsigned char* b = aligned_block(kSlice);
  unsigned char* c = aligned_block(kSlice);
  if (!src || !pad1 || !pad2 || !out || !a || !b || !c) {
    fputs("floor: cannot open the files\n", stderr);
    return 1;
  }
  /* The two headers: the outer one as it is, the inner one under pad 2. */
  unsigned char h1[kHeader], h2[kHeader];
  if (!read_full(pad1, h1, kHeader) || !read_full(pad2, h2, kHeader) ||
      !read_full(pad2, c, kHeader))
    return 1;
  for (int i = 0; i < kHeader; ++i) c[i] ^= h1[i];
  if (fwrite(h2, 1, kHeader, out) != kHeader || fwrite(c, 1, kHeader, out) != kHeader) return 1;
  for (;;) {
    size_t n = fread(a, 1, kSlice, src);
    if (n == 0) break;
    if (!read_full(pad1, b, n) || !read_full(pad2, c, n)) return 1;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t x, y, z;
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      memcpy(&z, c + i, 8);
      x ^= y ^ z;
      memcpy(a + i, &x, 8);
    }
    for (size_t i = n & ~(size_t)7; i < n; ++i) a[i] ^= b[i] ^ c[i];
    if (fwrite(a, 1, n, out) != n) return 1;
  }
  if (ferror(src) || fclose(out) != 0) return 1;
  return 0;
}
