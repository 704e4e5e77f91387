// The Windows backend's error numbers: a Win32 code of its own kind is
// reported as the error number the other hosts give, any other with its
// code, so that a failure nobody foresaw still says what it was.
#include <gtest/gtest.h>

#include "platform.h"
#include "win32/win32.h"

TEST(Winerr, CodesWithoutAnErrorNumberKeepTheirOwn) {
  struct Row {
    DWORD code;
    const char *text;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_INVALID_NAME, "Invalid argument"},
      {ERROR_INTERNAL_ERROR, "Windows error 1359"},
      {ERROR_NOT_READY, "Windows error 21"},
      {0xFFFFu, "Windows error 65535"},
      {0x80070005u, "Invalid argument"},  // no Win32 code at all
  };
  for (const Row &r : rows) {
    EXPECT_EQ(wfail(r.code), -1);
    EXPECT_STREQ(perrtext(perrno()), r.text) << r.code;
  }
}
