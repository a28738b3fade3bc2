#pragma once

// Text limits of the protocol are counted in UTF-8 characters, not bytes.
class CodeUtils {
public:
    // Number of characters in a NUL-terminated UTF-8 string; 0 for a null pointer. A lead
    // byte counts as one character and claims its continuation bytes by its own length (2, 3
    // or 4), whatever they contain; stray continuation bytes count for nothing. The scan never
    // passes the terminating NUL, even when a sequence is cut short.
    static int getUtf8StrLen(const char* str);
};
