#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

class TCPClient;

// The reading side of one HTTP connection. Bytes come through a buffer, so a header of a few
// hundred bytes costs one receive; what the header did not use stays in the buffer for the
// body, upload and WebSocket readers, which take it before they go to the socket again.
class HttpReader {
public:
    // `prefix`: the bytes the caller read before handing the connection over.
    HttpReader(TCPClient* client, QByteArray prefix);

    enum class LineError { None, Ended, TooLong, TimedOut };

    // The next line ended by CR LF, without it (with it when `keepEnd`); nothing at the end of
    // the stream, on an error, past the deadline, or when the line would exceed `maxLength`
    // bytes. lastError() says which.
    std::optional<QByteArray> readLine(int maxLength, bool keepEnd = false);
    LineError lastError() const { return error; }

    // Up to `len` bytes: from the buffer when it holds any, else one receive. 0 at the end of
    // the stream, -1 on an error.
    int read(void* buf, int len);
    // Exactly `len` bytes, or false.
    bool readExactly(void* buf, int len);

    // Receives that have to wait give up at this point in time (a slow client's header).
    void setDeadline(std::chrono::steady_clock::time_point when) { deadline = when; }
    void clearDeadline() { deadline.reset(); }

    TCPClient* client() const { return socket; }

private:
    // One receive appended to the buffer; false at the end, on an error or past the deadline.
    bool fill();
    void compact();

    TCPClient* socket;
    QByteArray buffer;
    qsizetype start = 0; // the first unread byte
    std::optional<std::chrono::steady_clock::time_point> deadline;
    LineError error = LineError::None;
};
