// Feeds arbitrary bytes to the expansion as a response file, between two
// ordinary arguments, and checks what comes back.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen("fuzz.rsp", "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  char path[] = "C:\\FUZZ\\QTAP.EXE", first[] = "first", at[] = "@fuzz.rsp", last[] = "last";
  char *argv[] = {path, first, at, last, nullptr};
  int argc = 4;
  char **v = expandargs(&argc, argv);
  if (argc < 3 || argc > MAXARGS || v[argc] != nullptr) abort();
  if (strcmp(v[0], "qtap") != 0 || v[1] != first) abort();
  for (int i = 2; i < argc; i++) {
    if (v[i] == last) {
      if (i != argc - 1) abort();
      continue;
    }
    if (strlen(v[i]) > MAXWORD) abort();
    pfree(v[i]);
  }
  if (v != argv) pfree(v);
  return 0;
}
