#include "platform/FileToSocket.h"

#include <csignal>
#include <pthread.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

namespace {

// sendfile() has no MSG_NOSIGNAL: a peer that left raises SIGPIPE, which would end the
// program. The signal is held back on this thread for the call, and one that the call raised
// is taken from the queue before it is let through again.
class HoldBrokenPipe {
public:
    HoldBrokenPipe() {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~HoldBrokenPipe() {
        if (raised && !wasPending) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    HoldBrokenPipe(const HoldBrokenPipe&) = delete;
    HoldBrokenPipe& operator=(const HoldBrokenPipe&) = delete;
    void noteBrokenPipe() { raised = true; }

private:
    sigset_t pipeOnly{};
    sigset_t previous{};
    bool wasPending = false;
    bool raised = false;
};

} // namespace

namespace platform {

FileToSocketResult sendFileToSocket(int socketFd, int fileFd, std::int64_t offset,
                                    std::int64_t count) {
    // One call moves at most about 2 GiB; the loop goes on until all is out.
    constexpr std::int64_t maxPerCall = 1 << 30;
    FileToSocketResult result;
    HoldBrokenPipe hold;
    off_t position = static_cast<off_t>(offset);
    while (result.sent < count) {
        const std::int64_t want =
            count - result.sent < maxPerCall ? count - result.sent : maxPerCall;
        const ssize_t moved = ::sendfile(socketFd, fileFd, &position, static_cast<size_t>(want));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && (errno == EINVAL || errno == ENOSYS) && result.sent == 0) {
            result.unsupported = true;
            return result;
        }
        if (moved <= 0) { // an error, or the file is shorter than it was
            if (moved < 0 && errno == EPIPE)
                hold.noteBrokenPipe();
            result.failed = true;
            return result;
        }
        result.sent += moved;
    }
    return result;
}

} // namespace platform
