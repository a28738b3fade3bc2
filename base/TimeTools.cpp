/*
 * Reads the system clock and puts the calling thread to sleep, holding no state of its own.
 */
#include "base/TimeTools.h"

#include <QDateTime>

#include <chrono>
#include <thread>

long long TimeTools::getCurrentTime() {
    using namespace std::chrono;
    // The system clock can be adjusted while the program runs, so two readings may differ by more
    // or less than the time passed.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

QString TimeTools::getFormatTime() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void TimeTools::sleep_s(long long seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void TimeTools::sleep_ms(long long milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TimeTools::sleep_us(long long microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
