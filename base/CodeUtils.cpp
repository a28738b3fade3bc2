#include "base/CodeUtils.h"

namespace {
// Bytes taken by the character that starts with b; 0 for a continuation byte.
int sequenceLength(unsigned char b) {
    if (b < 0x80)
        return 1;
    if (b < 0xC0)
        return 0;
    if (b < 0xE0)
        return 2;
    if (b < 0xF0)
        return 3;
    return 4;
}
} // namespace

int CodeUtils::getUtf8StrLen(const char* str) {
    if (str == nullptr)
        return 0;
    int count = 0;
    const char* p = str;
    while (*p != '\0') {
        const int width = sequenceLength(static_cast<unsigned char>(*p));
        ++p;
        if (width == 0)
            continue;
        ++count;
        for (int i = 1; i < width && *p != '\0'; ++i)
            ++p;
    }
    return count;
}
