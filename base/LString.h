#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A growable byte string: bytes in, bytes out, and a zero-terminated view for C interfaces.
class LString {
public:
    LString() = default;
    explicit LString(std::string_view bytes) : bytes(bytes) {}

    void append(char c) { bytes.push_back(c); }
    char operator[](std::size_t i) const { return bytes[i]; }
    std::size_t length() const { return bytes.size(); }
    // Ends at the first zero byte for a reader that stops there.
    const char* c_str() const { return bytes.c_str(); }
    std::string_view view() const { return bytes; }

private:
    std::string bytes;
};
