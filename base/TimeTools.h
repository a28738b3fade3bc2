#pragma once

#include <QString>

// Wall-clock time and sleeps for every thread.
class TimeTools {
public:
    // Milliseconds since 1970-01-01 UTC.
    static long long getCurrentTime();
    // Local time as "yyyy-MM-dd HH:mm:ss".
    static QString getFormatTime();
    static void sleep_s(long long seconds);
    static void sleep_ms(long long milliseconds);
    static void sleep_us(long long microseconds);
};
