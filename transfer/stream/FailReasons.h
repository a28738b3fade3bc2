#pragma once

#include "transfer/stream/Outcome.h"

#include <QString>

// The words of the failures a chat text shares with file entries (Outcome holds them all).
namespace FailReasons {

inline QString noRoute() {
    return Outcome::of(Outcome::Kind::NoRoute).text();
}
inline QString unreachable() {
    return Outcome::of(Outcome::Kind::Unreachable).text();
}
inline QString noPeer() {
    return Outcome::of(Outcome::Kind::NoPeer).text();
}

} // namespace FailReasons
