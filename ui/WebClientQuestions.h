#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>

// The questions that admit browsers, one on the desktop at a time. Any host of the network,
// and any page the user's own browser opens, can ask to be admitted, from as many addresses as
// it likes: the rest wait in a short line, beyond it they are refused without a question, and
// an address the user refused is not asked about again for a while.
class WebClientQuestions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t maxWaiting = 8;
    static constexpr std::chrono::seconds refusedFor{60};
    // This many refusals within refusedFor silence every question for quietFor.
    static constexpr int refusalsBeforeQuiet = 3;
    static constexpr std::chrono::seconds quietFor{120};

    struct Question {
        QString ip;
        // The one the answer admits: the token the question was raised for. Another client at
        // the same address (another user of the PC, a device behind the same router) must not
        // swap in a token of its own while the user reads the address.
        QString token;
    };

    enum class Offer {
        AskNow,  // the caller asks it (current())
        Pending, // that address is asked or waits already, for the token it came with
        Waiting, // it waits behind the open question
        Refused  // the line is full, the user refused that address a moment ago, or it is quiet
    };
    Offer offer(const QString& ip, const QString& token, Clock::time_point now);

    // The question on the desktop, if one is.
    std::optional<Question> current() const { return open; }
    // The user's answer to current(); returns that question (with its latest token) and makes
    // the next waiting one current.
    Question answer(bool agreed, Clock::time_point now);

private:
    bool refusedRecently(const QString& ip, Clock::time_point now);

    std::optional<Question> open;
    std::deque<Question> waiting;
    std::map<QString, Clock::time_point> refusedAt;
    Clock::time_point quietUntil{};
};
