/* The smallest client of velmorix.dll (examples\client.c of the Windows kit):
 * encrypts a short text message, decrypts it again, releases every block.
 *
 * MinGW:  i686-w64-mingw32-gcc -I include examples/client.c lib/libvelmorix.dll.a -o client.exe
 * MSVC:   cl /I include examples\client.c lib\velmorix.lib      (an x86 prompt)
 * Run:    client.exe KEYDIR\ USER    with velmorix.dll beside client.exe or on PATH;
 *         bin\velm.exe keys issue -k KEYDIR --pad-size 64K Master USER  makes the keys. */
#include <stdio.h>
#include <string.h>
#include <velmorix.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: client KEYDIR\\ USER\n");
    return 2;
  }
  const char* keys = argv[1];
  const char* user = argv[2];
  const char* text = "Dear Ms Martin,\r\nthe meeting is at ten.\r\n";

  /* Encrypted with the master key and the user's key of the year in KEYDIR;
   * both key files advance on disk. */
  char* sealed = NULL;
  int32_t status = crypterMem2(text, &sealed, user, keys, "martin@example.org", "", "");
  if (status != VELM_OK) {
    fprintf(stderr, "crypterMem2 failed: status %d\n", (int)status);
    VelmDisposePtr(sealed); /* a block handed out is released whatever the status */
    return 1;
  }

  char* opened = NULL;
  status = decrypterMem2(sealed, &opened, keys);
  VelmDisposePtr(sealed);
  if (status != VELM_OK || strcmp(opened, text) != 0) {
    fprintf(stderr, "decrypterMem2 failed: status %d\n", (int)status);
    VelmDisposePtr(opened);
    return 1;
  }
  printf("%s", opened);
  VelmDisposePtr(opened);
  return 0;
}
