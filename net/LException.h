#pragma once

#include <exception>
#include <string>
#include <utility>

// Raised by a connection view that its owner has already closed, so that a transfer loop
// deep in a call chain can unwind to the place that handles the connection.
class LException : public std::exception {
public:
    explicit LException(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};
