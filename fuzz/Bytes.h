#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

// Takes values off the front of an input, the way a harness splits one input into choices
// and data; an exhausted input gives zeros and empty texts.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p(data), left(size) {}

    std::size_t remaining() const { return left; }
    std::uint8_t byte() {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }
    template <class T> T value() {
        T v{};
        const std::size_t n = left < sizeof v ? left : sizeof v;
        std::memcpy(&v, p, n);
        p += n;
        left -= n;
        return v;
    }
    // Up to `most` bytes, as many as the next byte says.
    std::string text(std::size_t most = 255) {
        std::size_t n = byte();
        n = n < most ? n : most;
        n = n < left ? n : left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    QByteArray rest() {
        QByteArray all(reinterpret_cast<const char*>(p), qsizetype(left));
        p += left;
        left = 0;
        return all;
    }

private:
    const std::uint8_t* p;
    std::size_t left;
};

} // namespace fuzz
