#include "fuzz/PeerFeed.h"

#include "fuzz/FuzzSupport.h"
#include "net/TCPClient.h"

#include <QFileInfo>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

PeerFeed::PeerFeed(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        fail("no socket pair");
    near = std::make_unique<TCPClient>(ends[0]);
    far = ends[1];
    writer = std::thread([this, data, size] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(far, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the code under test closed its end: the rest is not read
            sent += std::size_t(n);
        }
        ::shutdown(far, SHUT_WR);
    });
    // Answers and cancels are dropped, so the code under test never waits for room to write.
    reader = std::thread([this] {
        char sink[4096];
        while (true) {
            const ssize_t n = ::recv(far, sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
        }
    });
}

PeerFeed::~PeerFeed() {
    // Both threads end once the near end is gone: the writer's sends fail, the reader meets
    // the end of the stream.
    ::shutdown(near->getFd(), SHUT_RDWR);
    near.reset();
    writer.join();
    reader.join();
    ::close(far);
}

std::unique_ptr<TCPClient> PeerFeed::take() {
    if (!near)
        fail("the near end was taken twice");
    // The object stays here so the destructor can tell when the code under test is done with
    // it; the code under test gets a second descriptor of the same socket.
    const int fd = ::dup(near->getFd());
    if (fd < 0)
        fail("the near end could not be duplicated");
    return std::make_unique<TCPClient>(fd);
}

EntryCheck::EntryCheck(QString receiveFolder) : inbox(std::move(receiveFolder)) {}

void EntryCheck::fileCard(const FileCard& card) {
    check(open.emplace(card.uuid, Announced{card.fileSize}).second,
          "one uuid announced twice: " + show(card.uuid));
}

namespace {
bool below(const QString& path, const QString& folder) {
    const QString cleaned = QFileInfo(path).absoluteFilePath();
    return cleaned.startsWith(folder + QLatin1Char('/')) &&
           !cleaned.contains(QLatin1String("/../")) && !cleaned.endsWith(QLatin1String("/.."));
}
} // namespace

void EntryCheck::fileEnded(const QString& uuid, bool completed, const QString& filePath,
                           const QString&) {
    const auto it = open.find(uuid);
    check(it != open.end(), "an entry ended that was never announced: " + show(uuid));
    const mlong announced = it->second.size;
    open.erase(it);
    if (filePath.isEmpty())
        return;
    struct stat st {};
    const QByteArray native = filePath.toUtf8();
    const bool present = ::lstat(native.constData(), &st) == 0;
    if (completed && present)
        check(below(filePath, inbox),
              "an entry came whole outside the receive folder: " + show(filePath));
    if (!present || !S_ISREG(st.st_mode))
        return; // a folder: its files are judged by the walk
    if (completed) {
        check(st.st_size == announced, "an entry that came whole has " +
                                           std::to_string(st.st_size) + " bytes, announced " +
                                           std::to_string(announced) + ": " + show(filePath));
        whole.insert(filePath);
    } else if (!whole.count(filePath)) {
        check(st.st_size >= announced, "a failed entry left " + std::to_string(st.st_size) +
                                           " of its " + std::to_string(announced) +
                                           " bytes under its name: " + show(filePath));
    }
}

bool EntryCheck::askToReceive(AcceptFiles*) {
    return false; // nobody to ask: the receiver refuses
}

} // namespace fuzz
