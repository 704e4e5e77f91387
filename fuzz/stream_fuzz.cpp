// The DOS text-mode streams on every road, with buffers of the sizes the
// input picks, against the byte rules applied one byte at a time: a text
// input drops a CR and delivers the byte after it without a CR test, and a
// 0x1A ends it for good; a text output writes each LF as CR LF; a binary
// stream passes every byte. Run it in an empty directory.
//
// Input: five bytes of settings, then the data.
//   0  the road: 0 sgetc, 1 sread in pieces, 2 scopy to a buffered
//      output, 3 scopy to standard error (unbuffered), 4 sputc and swrite
//      in pieces to a buffered output, 5 the same to standard error
//   1  bit 0 text input, bit 1 text output, bit 2 read through standard
//      input, bit 3 write through standard output
//   2  the input buffer's size, 1 to 256 bytes
//   3  the output buffer's size, 2 to 257 bytes
//   4  the seed of the piece sizes (0: one byte by sgetc or sputc)
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../tests/textrules.h"
#include "platform.h"

namespace {

std::string readback(const char *name) {
  std::string s;
  int fd = open(name, O_RDONLY);
  if (fd < 0) abort();
  char buf[4096];
  ssize_t k;
  while ((k = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)k);
  close(fd);
  return s;
}

// Piece sizes from a seed: 0 to 64, where 0 stands for a single byte by
// sgetc or sputc.
struct Pieces {
  unsigned state;
  size_t next() {
    if (state == 0) return 0;
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 65;
  }
};

std::string readall(Stream *in, Pieces *pc, int road) {
  std::string got;
  char buf[64];
  for (;;) {
    size_t n = road == 1 ? pc->next() : 0;
    if (n == 0) {
      int c = sgetc(in);
      if (c < 0) break;
      got += (char)c;
      continue;
    }
    size_t k = sread(in, buf, n);
    got.append(buf, k);
    if (k < n) break;
  }
  // The end stays the end.
  if (sgetc(in) != -1 || sread(in, buf, sizeof buf) != 0) abort();
  return got;
}

void writeall(Stream *out, const std::string &data, Pieces *pc) {
  for (size_t i = 0; i < data.size();) {
    size_t n = pc->next();
    if (n == 0) {
      if (sputc((unsigned char)data[i], out) < 0) abort();
      i++;
      continue;
    }
    if (n > data.size() - i) n = data.size() - i;
    if (swrite(out, data.data() + i, n) < 0) abort();
    i += n;
  }
}

// The data as the file "in", read through a stream of its own or through
// standard input, with a buffer of size bytes.
Stream *openin(const std::string &data, int text, int std, size_t size) {
  int fd = open("in", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) abort();
  close(fd);
  const char *mode = text ? "rt" : "rb";
  Stream *s = std ? instream : sopen("in", mode);
  if (!s || (std && sreopen(instream, "in", mode) < 0)) abort();
  ssetbuf(s, size);
  return s;
}

void closein(Stream *s) {
  if (s != instream) sclose(s);
  unlink("in");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t size) {
  if (size < 5) return 0;
  int road = d[0] % 6;
  int textinput = d[1] & 1, textoutput = (d[1] >> 1) & 1;
  int stdinput = (d[1] >> 2) & 1, stdoutput = (d[1] >> 3) & 1;
  size_t inbuf = 1 + (size_t)d[2], outbuf = 2 + (size_t)d[3];
  Pieces pc{d[4]};
  std::string data(reinterpret_cast<const char *>(d + 5), size - 5);

  std::string in = textinput ? textin(data) : data;
  if (road == 0 || road == 1) {
    Stream *s = openin(data, textinput, stdinput, inbuf);
    if (readall(s, &pc, road) != in) abort();
    closein(s);
    return 0;
  }

  // The output: standard error (unbuffered), standard output or a file.
  int toerr = road == 3 || road == 5;
  Stream *out;
  int errfd = errstream->fd;
  if (toerr) {
    errstream->fd = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (errstream->fd < 0) abort();
    out = errstream;
    ssetmode(out, textoutput);
  } else if (stdoutput) {
    out = outstream;
    if (sreopen(outstream, "out", textoutput ? "wt" : "wb") < 0) abort();
  } else {
    out = sopen("out", textoutput ? "wt" : "wb");
    if (!out) abort();
  }
  ssetbuf(out, outbuf);

  std::string want;
  if (road == 2 || road == 3) {
    Stream *s = openin(data, textinput, stdinput, inbuf);
    if (scopy(s, out) < 0) abort();
    closein(s);
    want = textoutput ? textout(in) : in;
  } else {
    writeall(out, data, &pc);
    want = textoutput ? textout(data) : data;
  }

  if (toerr) {
    close(errstream->fd);
    errstream->fd = errfd;
    ssetmode(errstream, 1);
  } else if (stdoutput) {
    if (sflush(outstream) < 0) abort();
  } else if (sclose(out) < 0) {
    abort();
  }
  if (readback("out") != want) abort();
  unlink("out");
  return 0;
}
