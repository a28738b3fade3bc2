#pragma once

#include "base/Config.h"
#include "core/PeerSignals.h"
#include "support/HttpExchange.h"
#include "support/ReceiveSandbox.h"
#include "web/ArchiveCache.h"
#include "web/LHttpServer.h"
#include "web/MediaLibrary.h"
#include "web/TokenDBUtil.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

#include <gtest/gtest.h>

// The program's web service with open access, answering over loopback, and a receive folder of
// its own with the archive cache in it.
class WebService : public ::testing::Test {
protected:
    WebService() {
        config.open_web_service = true;
        QDir().mkpath(cache());
    }
    // The service's own picture scan publishes once it has walked the (empty) picture folders;
    // a test that publishes an index of its own must come after it.
    void SetUp() override { ASSERT_TRUE(MediaLibrary::waitForScans(10000)); }

    QString cache() const { return box.recv + "/.cache"; }

    // Ends the service and starts another with `rules`, as the program's next start would.
    void restart(const ArchiveCache::Rules& rules = {}) {
        web.reset();
        web.emplace(LHttpServer::Services{config, events, nullptr, tokens}, rules);
        ASSERT_TRUE(MediaLibrary::waitForScans(10000));
    }

    // waitSeconds bounds each wait for the answer's bytes.
    QByteArray request(const QByteArray& raw, int waitSeconds = 20) {
        Exchange x(web->getHttpServer());
        EXPECT_TRUE(x.ok && x.link.limitBlocking(waitSeconds));
        return x.ok ? x.exchange(raw) : QByteArray();
    }
    QByteArray get(const QByteArray& target, const QByteArray& fields = {}) {
        return request("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
    }
    QByteArray post(const QByteArray& target, const QByteArray& body, int waitSeconds = 20) {
        return request("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body,
                       waitSeconds);
    }
    QByteArray post(const QByteArray& target, const QJsonObject& body, int waitSeconds = 20) {
        return post(target, QJsonDocument(body).toJson(QJsonDocument::Compact), waitSeconds);
    }
    static QJsonObject jsonOf(const QByteArray& answer) {
        return QJsonDocument::fromJson(bodyOf(answer)).object();
    }

    ReceiveSandbox box;
    PeerSignals events;
    TokenDBUtil tokens;
    std::optional<LHttpServer> web{std::in_place,
                                   LHttpServer::Services{config, events, nullptr, tokens}};
};
