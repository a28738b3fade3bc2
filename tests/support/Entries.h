#pragma once

#include "transfer/stream/LFile.h"

#include <QByteArray>
#include <QString>

// A new entry to send whose content is held in memory; the caller owns it.
inline LFile* memoryEntry(const QString& name, const QByteArray& bytes) {
    auto* e = new LFile;
    e->setFileName(name);
    e->setByteArray(bytes);
    e->setFileSize(bytes.size());
    return e;
}
