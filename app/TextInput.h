// Text input shared by the readers of the control file, the tree file and the
// pattern files: the separators that cut a line into tokens, and the reader
// of lines of at most 2046 characters.  Header-only, so that each unit object
// that reads text carries its own copy.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// Tokens are separated by runs of blank, comma, tab and newline; a carriage
// return is part of its token.
inline bool IsTokenSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

// The next token of [p, end): its start and length, and p moved past it;
// false when only separators are left.
inline bool NextToken(const char*& p, const char* end, const char*& token, size_t& length) {
  while (p < end && IsTokenSeparator(*p)) ++p;
  if (p >= end) return false;
  token = p;
  while (p < end && !IsTokenSeparator(*p)) ++p;
  length = (size_t)(p - token);
  return true;
}

// Whether [p, end) holds a token.
inline bool HasToken(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!IsTokenSeparator(*p)) return true;
  return false;
}

// Outcome of reading one line.  A read that fails is told apart from the end
// of the file, so that a failure never passes for the end of the input.  No
// line of the system's text files holds a NUL byte (a file whose blocks are
// NUL is what a crash can leave behind); a line that holds one within the
// characters a read takes is kLineNul, so that the NUL can neither hide the
// rest of the line nor cut a name short (one past them is too long first).
enum LineStatus { kLineRead, kLineEnd, kLineTooLong, kLineError, kLineNul };

// Size of the buffer of ReadBoundedLine: a line of at most 2046 characters,
// its newline included, and the terminating NUL.
const int kBoundedLineBuffer = 2047;

// Reads one line into buffer (kBoundedLineBuffer characters): the characters
// up to and including the newline, at most 2046, as one fgets of the buffer
// would, but counted as they are read, so that a NUL byte is seen where it
// stands.  A piece of 2046 characters without its newline is a whole line
// only when the file ends right after it; otherwise the line is too long
// (the character after the piece is left in the stream).  The line read is
// NUL-terminated; the reading stops at a NUL byte.
inline LineStatus ReadBoundedLine(FILE* file, char* buffer) {
  const int kPiece = kBoundedLineBuffer - 1;
  int n = 0;
  while (n < kPiece) {
    const int c = getc(file);
    if (c == EOF) {
      buffer[n] = '\0';
      if (ferror(file)) return kLineError;
      return n == 0 ? kLineEnd : kLineRead;
    }
    if (c == '\0') {
      buffer[n] = '\0';
      return kLineNul;
    }
    buffer[n++] = (char)c;
    if (c == '\n') {
      buffer[n] = '\0';
      return kLineRead;
    }
  }
  buffer[n] = '\0';
  const int c = getc(file);
  if (c != EOF) {
    ungetc(c, file);
    return kLineTooLong;
  }
  if (ferror(file)) return kLineError;
  return kLineRead;
}
