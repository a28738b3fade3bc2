#pragma once

#include <cstdint>

// Copies part of an open file to a connected stream socket inside the kernel, without passing
// the bytes through the program's memory.
namespace platform {

struct FileToSocketResult {
    std::int64_t sent = 0;
    // The file or the socket cannot be used this way (a pipe, a special file): nothing was
    // sent, and the caller copies through a buffer instead.
    bool unsupported = false;
    // A send failed (the peer left, the send timeout passed) or the file ended early.
    bool failed = false;
};

// Sends `count` bytes of `fileFd` starting at `offset`; the file's own position is not used.
FileToSocketResult sendFileToSocket(int socketFd, int fileFd, std::int64_t offset,
                                    std::int64_t count);

} // namespace platform
