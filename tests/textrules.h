// The DOS text rules one byte at a time, the reference that the streams'
// tests and fuzz targets hold every road to.
#pragma once

#include <string>

// What a text input delivers: a CR is dropped and the byte after it skips
// the CR test; 0x1A ends the input.
inline std::string textin(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '\r') {
      if (++i == in.size()) break;
      c = in[i];
    }
    if (c == 0x1A) break;
    out += c;
  }
  return out;
}

// What a text output writes: each LF as CR LF.
inline std::string textout(const std::string &in) {
  std::string out;
  for (char c : in) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
