/*
 * Chooses failure texts by errno, so call these straight after the failed operation, before
 * another call changes it.
 */
#include "transfer/stream/FailReasons.h"

#include "base/ReceiveFolder.h"

#include <cerrno>

namespace FailReasons {

QString notCreated(const QString& name) {
    if (!ReceiveFolder::parts(name))
        return nameRefused();
    return errno == ENOSPC ? diskFull() : cannotCreate();
}

QString notWritten() {
    return errno == ENOSPC ? diskFull() : writeFailed();
}

} // namespace FailReasons
