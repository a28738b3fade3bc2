#include "base/Utils.h"

#include "platform/SystemVolume.h"

#include <stdexcept>

#include <QUuid>

#include <array>

QString Utils::getUUID() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString Utils::computeSize(long long size) {
    static constexpr std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
    if (size <= 0)
        return QStringLiteral("0B");
    // The integer floor of log base 1024; floating-point logarithms can land just below a
    // whole number at exact powers of 1024. Sizes beyond the last unit stay in TB.
    std::size_t power = 0;
    long long scale = 1;
    while (power + 1 < units.size() && size / scale >= 1024) {
        scale *= 1024;
        ++power;
    }
    const double value = static_cast<double>(size) / static_cast<double>(scale);
    return QString::number(value, 'f', 1) + QLatin1String(units[power]);
}

bool Utils::setVolum(int volum) {
    if (volum == -2 || volum == -1) {
        platform::setOutputMuted(volum == -1);
        return false;
    }
    if (volum < 0 || volum > 100)
        throw std::runtime_error("Invalid Arg");
    platform::setOutputVolumePercent(volum);
    return true;
}

// Reports the level itself, so that saving it and setting it back restores the same level.
int Utils::volume() {
    return platform::outputVolumePercent();
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

LString Utils::urlDecode(const LString& bytes) {
    LString out;
    const std::size_t n = bytes.length();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // Two bytes after the "%" that are both hexadecimal digits make one byte;
            // otherwise only the "%" is dropped.
            const bool twoMore = i + 2 < n;
            const int high = twoMore ? hexValue(bytes[i + 1]) : -1;
            const int low = twoMore ? hexValue(bytes[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                out.append(static_cast<char>(high * 16 + low));
                i += 2;
            }
        } else {
            out.append(c);
        }
    }
    return out;
}
