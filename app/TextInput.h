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
// of the file, so that a failure never passes for the end of the input.
enum LineStatus { kLineRead, kLineEnd, kLineTooLong, kLineError };

// Size of the buffer of ReadBoundedLine: a line of at most 2046 characters,
// its newline included, and the terminating NUL.
const int kBoundedLineBuffer = 2047;

// Reads one line into buffer (kBoundedLineBuffer characters) with a single
// fgets.  A piece of 2046 characters without its newline is a whole line only
// when the file ends right after it; otherwise the line is too long (the
// character after the piece is left in the stream).
inline LineStatus ReadBoundedLine(FILE* file, char* buffer) {
  if (fgets(buffer, kBoundedLineBuffer, file) == nullptr) {
    buffer[0] = '\0';
    return ferror(file) ? kLineError : kLineEnd;
  }
  const size_t n = strlen(buffer);
  if (n == (size_t)(kBoundedLineBuffer - 1) && buffer[n - 1] != '\n') {
    const int c = getc(file);
    if (c != EOF) {
      ungetc(c, file);
      return kLineTooLong;
    }
    if (ferror(file)) return kLineError;
  }
  return kLineRead;
}
