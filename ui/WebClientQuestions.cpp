/*
 * Decides whether the user is asked about a browser now, later or not at all. offer() fills the
 * open slot or the line behind it; answer() empties the slot, notes a refusal and moves the next
 * in line up. Both judge the shared refusals and the quiet period by the time the caller passes.
 * Nothing here locks, so calls from several threads must not overlap.
 */
#include "ui/WebClientQuestions.h"

#include "ui/Log.h"

#include <algorithm>

WebClientQuestions::Offer WebClientQuestions::offer(const QString& ip, const QString& token,
                                                    Clock::time_point now) {
    const auto queued =
        std::find_if(waiting.begin(), waiting.end(), [&](const Question& q) { return q.ip == ip; });
    // Comes before the refusal tests, so a browser already in line gets Pending even in a quiet
    // period; its new token is not taken over.
    if ((open && open->ip == ip) || queued != waiting.end())
        return Offer::Pending;
    if (now < quietUntil || refusedRecently(ip, now)) {
        qCWarning(lcUi).noquote() << "web service: no question for" << ip
                                  << (now < quietUntil ? "- too many refused a moment ago"
                                                       : "- refused a moment ago");
        return Offer::Refused;
    }
    if (!open) {
        open = Question{ip, token};
        return Offer::AskNow;
    }
    if (waiting.size() >= maxWaiting) {
        qCWarning(lcUi).noquote() << "web service: no question for" << ip << "-" << waiting.size()
                                  << "browsers wait already";
        return Offer::Refused;
    }
    waiting.push_back({ip, token});
    return Offer::Waiting;
}

WebClientQuestions::Question WebClientQuestions::answer(bool agreed, Clock::time_point now) {
    const Question answered = open.value_or(Question{});
    if (!agreed && !answered.ip.isEmpty()) {
        refusedAt[answered.ip] = now;
        std::erase_if(refusedAt,
                      [&](const auto& entry) { return now - entry.second >= refusedFor; });
        // The map has one entry per address, so repeated refusals of one address count once. Three
        // addresses refused at 0, 20 and 50 s keep new offers out until 170 s.
        if (int(refusedAt.size()) >= refusalsBeforeQuiet) {
            quietUntil = now + quietFor;
            qCWarning(lcUi).noquote()
                << "web service:" << refusedAt.size()
                << "browsers refused within a minute; no questions for" << quietFor.count() << "s";
        }
    }
    open.reset();
    if (!waiting.empty()) {
        open = waiting.front();
        waiting.pop_front();
    }
    return answered;
}

// An address refused at 0 s is still blocked at 59 s and free again at 60 s.
bool WebClientQuestions::refusedRecently(const QString& ip, Clock::time_point now) {
    // Old refusals go, so that the map stays as small as the addresses refused this minute.
    std::erase_if(refusedAt, [&](const auto& entry) { return now - entry.second >= refusedFor; });
    return refusedAt.count(ip) != 0;
}
