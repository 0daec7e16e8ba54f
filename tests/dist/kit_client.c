/* A Windows caller built against the unpacked kit alone: encrypts a block
 * with the key folder given as its argument, decrypts it again, releases
 * every block with VelmDisposePtr, and finds one function under both of its
 * export names. */
#include <stdio.h>
#include <string.h>
#include <velmorix.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kit_client KEYDIR USER\n");
    return 2;
  }
  static const char data[] = "kit client \0 binary \xff bytes";
  void* sealed = NULL;
  int32_t sealedLength = 0;
  int32_t status =
      crypterbinaireMem2(data, (int32_t)sizeof data, &sealed, &sealedLength, argv[2], argv[1], 0);
  if (status != VELM_OK || sealedLength != (int32_t)sizeof data + 448) {
    fprintf(stderr, "crypterbinaireMem2: %d, length %d\n", (int)status, (int)sealedLength);
    VelmDisposePtr(sealed);
    return 1;
  }
  void* opened = NULL;
  int32_t openedLength = 0;
  status = decrypterbinaireMem2(sealed, sealedLength, &opened, &openedLength, argv[1], 0);
  VelmDisposePtr(sealed);
  int same = status == VELM_OK && openedLength == (int32_t)sizeof data &&
             memcmp(opened, data, sizeof data) == 0;
  VelmDisposePtr(opened);
  if (!same) {
    fprintf(stderr, "decrypterbinaireMem2: %d, length %d\n", (int)status, (int)openedLength);
    return 1;
  }

  HMODULE dll = GetModuleHandleA("velmorix.dll");
  FARPROC decorated = dll ? GetProcAddress(dll, "_VELCheminParDefaut@4") : NULL;
  FARPROC second = dll ? GetProcAddress(dll, "VELCheminParDefaut") : NULL;
  if (decorated == NULL || decorated != second) {
    fprintf(stderr, "export names of VELCheminParDefaut do not lead to one function\n");
    return 1;
  }
  printf("round trip of %d bytes\n", (int)sizeof data);
  return 0;
}
