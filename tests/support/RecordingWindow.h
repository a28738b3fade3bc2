#pragma once

#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/PeerEvents.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Stands where the desktop window (and the browsers) would: handed to what it records, it keeps
// every event on whichever thread raises it. Jobs that wait for the window run from the event
// loop of the test's main thread, as they would behind the window's queued signals.
class RecordingWindow : public PeerEvents {
public:
    struct Card {
        LFile* entry;
        QString uuid, name, title;
        long long size;
        bool incoming, isFile;
    };
    struct Finish {
        bool ok;
        QString path;
        QString reason; // why it failed; empty when it did not
    };
    struct Message {
        Device device;
        QString text;
        bool left;
    };
    struct TextFailure {
        QString textId;
        Device peer;
        QString reason;
    };

    RecordingWindow() = default;
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    void newMessage(const Device& device, const QString& message, bool isLeft) override {
        std::lock_guard<std::mutex> lock(mutex);
        messageList.push_back({device, message, isLeft});
    }
    void textFailed(const QString& textId, const Device& peer, const QString& reason) override {
        std::lock_guard<std::mutex> lock(mutex);
        textFailureList.push_back({textId, peer, reason});
    }
    void newWebClient(const QString& token, const QString& ip) override {
        std::lock_guard<std::mutex> lock(mutex);
        webClients.emplace_back(token, ip);
    }
    void fileCard(const FileCard& c) override {
        std::lock_guard<std::mutex> lock(mutex);
        cards.push_back({c.entry, c.uuid, c.message, c.userName, c.fileSize, c.left, c.isFile});
        if (onCard)
            onCard(cards.back());
    }
    void fileProgress(const QString& uuid, int percent) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress[uuid].push_back(percent);
        for (const Card& c : cards)
            if (c.uuid == uuid && onProgress)
                onProgress(c, percent);
    }
    void fileEnded(const QString& uuid, bool ok, const QString& path,
                   const QString& reason) override {
        std::lock_guard<std::mutex> lock(mutex);
        finishes[uuid].push_back({ok, path, reason});
    }
    // Answered by `answer` when set; otherwise nobody is there to ask.
    bool askToReceive(AcceptFiles* request) override {
        std::function<void(AcceptFiles*)> reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reply = answer;
        }
        if (!reply)
            return false;
        reply(request);
        return true;
    }
    void copyText(const QString& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        copiedList.push_back(text);
    }
    void afterPendingEvents(std::function<void()> job) override {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
        else
            job();
    }
    void sendWebSocketMessage(const ChatNotice& notice) override {
        std::lock_guard<std::mutex> lock(mutex);
        noticeList.push_back(notice);
    }
    void sendDeviceList() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++deviceLists;
    }

    std::vector<Card> cardsOf(bool incoming) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Card> out;
        for (const Card& c : cards)
            if (c.incoming == incoming)
                out.push_back(c);
        return out;
    }
    // The finishes of a card, in order; a card ends exactly once.
    std::vector<Finish> finishesOf(const QString& uuid) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = finishes.find(uuid);
        return it == finishes.end() ? std::vector<Finish>() : it->second;
    }
    // The one finish of a card; a missing or repeated finish fails the test.
    Finish finishOf(const Card& c) const {
        const std::vector<Finish> f = finishesOf(c.uuid);
        EXPECT_EQ(f.size(), 1u) << "finishes of " << c.name.toStdString();
        return f.empty() ? Finish{false, "<none>", {}} : f.front();
    }
    // Whether each card of one side ended well, in the order the cards came.
    std::vector<bool> okOf(bool incoming) const {
        std::vector<bool> out;
        for (const Card& c : cardsOf(incoming))
            out.push_back(finishOf(c).ok);
        return out;
    }
    std::vector<int> progressOf(const QString& uuid) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = progress.find(uuid);
        return it == progress.end() ? std::vector<int>() : it->second;
    }
    size_t progressCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& p : progress)
            n += p.second.size();
        return n;
    }
    std::vector<Message> messages() const {
        std::lock_guard<std::mutex> lock(mutex);
        return messageList;
    }
    std::vector<TextFailure> textFailures() const {
        std::lock_guard<std::mutex> lock(mutex);
        return textFailureList;
    }
    std::vector<QString> copied() const {
        std::lock_guard<std::mutex> lock(mutex);
        return copiedList;
    }
    // The browsers that asked to be admitted, as (token, address).
    std::vector<std::pair<QString, QString>> webClientRequests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return webClients;
    }
    // The browsers' chat notices, in order.
    std::vector<ChatNotice> notices() const {
        std::lock_guard<std::mutex> lock(mutex);
        return noticeList;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        noticeList.clear();
        cards.clear();
        progress.clear();
        finishes.clear();
        messageList.clear();
        textFailureList.clear();
        copiedList.clear();
        webClients.clear();
    }

    // Called with the lock held, on the raising thread.
    std::function<void(const Card&, int)> onProgress;
    std::function<void(const Card&)> onCard;
    std::function<void(AcceptFiles*)> answer;

private:
    mutable std::mutex mutex;
    std::vector<Card> cards;
    std::map<QString, std::vector<int>> progress;
    std::map<QString, std::vector<Finish>> finishes;
    std::vector<Message> messageList;
    std::vector<TextFailure> textFailureList;
    std::vector<QString> copiedList;
    std::vector<std::pair<QString, QString>> webClients; // token, address
    std::vector<ChatNotice> noticeList;
    int deviceLists = 0;
};
