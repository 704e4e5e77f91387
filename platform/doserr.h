// DOS error codes as the platform's error numbers, and their texts: the
// same for the real-mode and the 32-bit DOS backends, and the numbers the
// launcher names itself (pcore.h) among them.
#pragma once

#include "pcore.h"

// DOS error codes that file calls and program starts give.
constexpr int DNOTFOUND = 2, DNOPATH = 3, DNOHANDLES = 4, DDENIED = 5, DNOMEM = 8,
              DBADENV = 10, DBADFORMAT = 11;

// Error numbers beyond those of pcore.h.
constexpr int PENOEXEC = 8, PENOMEM = 12, PEACCES = 13, PEMFILE = 24, PENOSPC = 28;

inline int doserrnum(int doserr) {
  switch (doserr) {
    case DNOTFOUND:
    case DNOPATH: return PENOENT;
    case DNOHANDLES: return PEMFILE;
    case DDENIED: return PEACCES;
    case DNOMEM: return PENOMEM;
    case DBADENV: return PE2BIG;
    case DBADFORMAT: return PENOEXEC;
    default: return PEINVAL;
  }
}

inline const char *doserrtext(int err) {
  switch (err) {
    case 0: return "Error 0";
    case PENOENT: return "No such file or directory";
    case PE2BIG: return "Argument list too long";
    case PENOEXEC: return "Exec format error";
    case PENOMEM: return "Not enough memory";
    case PEACCES: return "Permission denied";
    case PEMFILE: return "Too many open files";
    case PEINVAL: return "Invalid argument";
    case PENOSPC: return "No space left on device";
    default: return "Unknown error";
  }
}
