// The strongest plain yardstick for one big file over TCP: the kernel copies the file into the
// socket (sendfile), and the receiving end does nothing but recv into a 1 MiB buffer and write
// it out. No buffering, no framing, default socket buffers.
//
//   plain_pipe receive PORT TARGET        accepts one connection, writes what it brings to TARGET
//   plain_pipe send ADDRESS PORT SOURCE   sends SOURCE whole, then closes
//
// Exits 0 only when every byte went through. A side that sees nothing for kIdleSeconds gives up,
// so neither can hang a run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBuffer = 1 << 20;
constexpr int kIdleSeconds = 30;

class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    bool ok() const { return fd >= 0; }

private:
    int fd;
};

int fail(const char* what) {
    std::fprintf(stderr, "plain_pipe: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool parsePort(const char* text, in_port_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0 || value > 65535)
        return false;
    port = htons(in_port_t(value));
    return true;
}

void setIdleTimeout(int socket) {
    const timeval idle{kIdleSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int receive(in_port_t port, const char* target) {
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.ok())
        return fail("socket");
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = port;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0)
        return fail("listen");
    // The listener waits as long as the idle limit for the sender to come.
    setIdleTimeout(listener.get());
    const Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.ok())
        return fail("accept");
    setIdleTimeout(peer.get());
    const Fd out(::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.ok())
        return fail(target);
    std::vector<char> buffer(kBuffer);
    for (;;) {
        const ssize_t n = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("recv");
        if (n == 0)
            return 0; // the sender closes after its last byte
        if (!writeAll(out.get(), buffer.data(), size_t(n)))
            return fail("write");
    }
}

int send(const char* host, in_port_t port, const char* source) {
    const Fd in(::open(source, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in.ok() || ::fstat(in.get(), &info) != 0)
        return fail(source);
    const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.ok())
        return fail("socket");
    setIdleTimeout(socket.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = port;
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        std::fprintf(stderr, "plain_pipe: not an IPv4 address: %s\n", host);
        return 1;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("connect");
    for (off_t offset = 0; offset < info.st_size;) {
        const ssize_t n =
            ::sendfile(socket.get(), in.get(), &offset, size_t(info.st_size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("sendfile");
    }
    return 0;
}

int usage() {
    std::fputs("usage: plain_pipe receive PORT TARGET | plain_pipe send ADDRESS PORT SOURCE\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    in_port_t port = 0;
    if (mode == "receive" && argc == 4 && parsePort(argv[2], port))
        return receive(port, argv[3]);
    if (mode == "send" && argc == 5 && parsePort(argv[3], port))
        return send(argv[2], port, argv[4]);
    return usage();
}
