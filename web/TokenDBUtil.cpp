#include "web/TokenDBUtil.h"

TokenDBUtil* TokenDBUtil::instance() {
    static TokenDBUtil store;
    return &store;
}

bool TokenDBUtil::addToken(const QString& id, bool, const QString&) {
    if (id.isEmpty())
        return false;
    std::lock_guard<std::mutex> hold(mutex);
    tokens.insert(id);
    return true;
}

QString TokenDBUtil::queryToken(const QString& id) const {
    std::lock_guard<std::mutex> hold(mutex);
    return tokens.contains(id) ? id : QString();
}
