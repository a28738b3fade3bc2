#include "platform/InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

// The claim belongs to this open file description alone: another opening of the same file, in
// this process or another, is refused while it lasts.
InstanceLock::InstanceLock(const QString& path) {
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    current = State::Taken;
    retry();
}

InstanceLock::~InstanceLock() {
    if (fd >= 0)
        ::close(fd);
}

InstanceLock::State InstanceLock::retry() {
    if (current != State::Taken)
        return current;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        current = State::Held;
    else if (errno != EWOULDBLOCK)
        current = State::Unusable;
    return current;
}

} // namespace platform
