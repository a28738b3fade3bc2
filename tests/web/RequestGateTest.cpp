// What a request must show before the web service looks at it: a Host that names this PC and,
// from a browser, the service's own origin. The judgement as a table, then the real service
// over loopback, where a refused request reaches no route, no filter and no question.
#include "web/RequestGate.h"
#include "web/LHttpServer.h"
#include "web/TokenDBUtil.h"

#include "base/Config.h"
#include "support/ConfigGuard.h"
#include "support/HttpExchange.h"
#include "support/RecordingWindow.h"
#include "support/Sandbox.h"
#include "support/ServiceRecorder.h"

#include <gtest/gtest.h>

namespace {

using RequestGate::Verdict;
using Field = std::optional<QString>;

const RequestGate::ThisPc pc{"desk", {"192.168.1.5", "fe80::1c2b:3aff:fe4d:5e6f", "10.0.0.2"}};

TEST(RequestGate, HostMustNameThisPc) {
    const struct {
        Field host;
        QString version;
        Verdict verdict;
    } cases[] = {
        {"192.168.1.5:5856", "HTTP/1.1", Verdict::Pass},
        {"192.168.1.5", "HTTP/1.1", Verdict::Pass},
        {"10.0.0.2:80", "HTTP/1.1", Verdict::Pass}, // any adapter, any port
        {"[fe80::1c2b:3aff:fe4d:5e6f]:5856", "HTTP/1.1", Verdict::Pass},
        {"[FE80:0::1C2B:3AFF:FE4D:5E6F]", "HTTP/1.1", Verdict::Pass},
        {"localhost:5856", "HTTP/1.1", Verdict::Pass},
        {"127.0.0.1:5856", "HTTP/1.1", Verdict::Pass},
        {"127.8.9.10", "HTTP/1.1", Verdict::Pass},
        {"[::1]:5856", "HTTP/1.1", Verdict::Pass},
        {"DESK:5856", "HTTP/1.1", Verdict::Pass},
        {"desk.local", "HTTP/1.1", Verdict::Pass},
        {"rebind.example:5856", "HTTP/1.1", Verdict::Misdirected},
        {"desk.example", "HTTP/1.1", Verdict::Misdirected},
        {"192.168.1.6:5856", "HTTP/1.1", Verdict::Misdirected},
        {"[fe80::2]:5856", "HTTP/1.1", Verdict::Misdirected},
        {"127.0.0.1.rebind.example", "HTTP/1.1", Verdict::Misdirected},
        {"127.1", "HTTP/1.1", Verdict::Misdirected},
        {"", "HTTP/1.1", Verdict::Misdirected},
        {"192.168.1.5:abc", "HTTP/1.1", Verdict::Misdirected},
        {std::nullopt, "HTTP/1.1", Verdict::Misdirected},
        {std::nullopt, "", Verdict::Misdirected},
        {std::nullopt, "HTTP/1.0", Verdict::Pass}, // older clients may name no host
        {"rebind.example", "HTTP/1.0", Verdict::Misdirected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestGate::judge(c.version, c.host, std::nullopt, pc), c.verdict)
            << c.host.value_or("(none)").toStdString() << " " << c.version.toStdString();
}

TEST(RequestGate, OriginMustBeTheServicesOwn) {
    const struct {
        Field host, origin;
        Verdict verdict;
    } cases[] = {
        {"192.168.1.5:5856", std::nullopt, Verdict::Pass}, // no browser, or a plain page load
        {"192.168.1.5:5856", "http://192.168.1.5:5856", Verdict::Pass},
        {"192.168.1.5:5856", "HTTP://192.168.1.5:5856", Verdict::Pass},
        {"[::1]:5856", "http://[::1]:5856", Verdict::Pass},
        {"localhost:5856", "http://localhost:5856", Verdict::Pass},
        {"192.168.1.5:5856", "http://evil.example", Verdict::CrossSite},
        {"192.168.1.5:5856", "http://192.168.1.5:8080", Verdict::CrossSite},
        {"192.168.1.5:5856", "https://192.168.1.5:5856", Verdict::CrossSite},
        {"192.168.1.5:5856", "http://localhost:5856", Verdict::CrossSite},
        {"192.168.1.5:5856", "null", Verdict::CrossSite},
        {"192.168.1.5:5856", "", Verdict::CrossSite},
        {std::nullopt, "http://192.168.1.5:5856", Verdict::Misdirected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestGate::judge("HTTP/1.1", c.host, c.origin, pc), c.verdict)
            << c.host.value_or("(none)").toStdString() << " "
            << c.origin.value_or("(none)").toStdString();
}

class GatedService : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        config.init();
        config.open_web_service = true; // nothing but the gate stands in the way
    }
    QByteArray ask(const QByteArray& request) {
        Exchange x(web.getHttpServer());
        return x.ok ? x.exchange(request) : QByteArray("no connection");
    }

    Sandbox box;
    ConfigGuard saved;
    RecordingWindow window;
    PeerSignals events;
    const ServiceRecorder recorder{events, window};
    TokenDBUtil tokens;
    LHttpServer web{{config, events, nullptr, tokens}};
};

TEST_F(GatedService, ARefusedRequestReachesNoRouteAndRaisesNoQuestion) {
    config.open_web_service = false;
    const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n";
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET /initConfig HTTP/1.1\r\nHost: rebind.example:5856\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"POST /initConfig HTTP/1.1\r\nHost: rebind.example:5856\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"GET /files?path=/ HTTP/1.1\r\nHost: rebind.example\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"GET /nowhere HTTP/1.1\r\nHost: rebind.example\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"GET /initConfig HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"POST /initConfig HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GET /wss HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + upgrade +
             "\r\n",
         "HTTP/1.1 403 Forbidden"},
        // A page of another site embedding what it can name: the browser says so, if not the
        // origin.
        {"GET /initConfig HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
         "Sec-Fetch-Mode: no-cors\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GET /hello HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: same-site\r\n"
         "Sec-Fetch-Mode: cors\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask(c.request);
        EXPECT_EQ(statusLine(answer), c.status) << c.request.toStdString();
        EXPECT_EQ(field(answer, "Content-Length"), "0") << c.request.toStdString();
        EXPECT_TRUE(bodyOf(answer).isEmpty()) << c.request.toStdString();
    }
    EXPECT_TRUE(window.webClientRequests().empty()); // no question for any of them
}

// The gate stands before every route alike: each POST route and the channel, with each kind of
// Origin a browser may send.
TEST_F(GatedService, EveryPostRouteAndTheChannelRefuseForeignOrigins) {
    config.open_web_service = false; // what passes meets the admission filter, and answers at once
    const QByteArray routes[] = {"POST /checkPass",     "POST /initConfig", "POST /compressMedias",
                                 "POST /compressFiles", "POST /uploadFile", "POST /chatUploadFile",
                                 "POST /media",         "GET /wss"};
    const struct {
        QByteArray origin; // the field line, or none
        bool refused;
    } origins[] = {
        {"Origin: http://evil.example\r\n", true},   {"Origin: null\r\n", true},
        {"Origin: http://127.0.0.1:5856\r\n", true}, // the request went to 127.0.0.1 itself
        {"Origin: http://127.0.0.1\r\n", false},     {"", false},
    };
    for (const QByteArray& route : routes) {
        for (const auto& o : origins) {
            const QByteArray answer = ask(route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + o.origin +
                                          "Content-Length: 0\r\n\r\n");
            EXPECT_EQ(statusLine(answer) == "HTTP/1.1 403 Forbidden", o.refused)
                << route.toStdString() << " " << o.origin.toStdString() << " -> "
                << statusLine(answer).toStdString();
        }
    }
}

TEST_F(GatedService, TheOwnPageAndClientsWithoutOriginAreServedAsEver) {
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1:5856\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        // The user's own navigation from another site, and the page's own requests.
        {"GET /hello HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: cross-site\r\n"
         "Sec-Fetch-Mode: navigate\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET /hello HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: same-origin\r\n"
         "Sec-Fetch-Mode: cors\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"POST /initConfig HTTP/1.1\r\nHost: 127.0.0.1:5856\r\n"
         "Origin: http://127.0.0.1:5856\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask(c.request);
        EXPECT_EQ(statusLine(answer), c.status) << c.request.toStdString();
        // No other site may embed an answer (a script, a picture) and learn from its load.
        EXPECT_EQ(field(answer, "Cross-Origin-Resource-Policy"), "same-origin");
    }
    Exchange channel(web.getHttpServer());
    ASSERT_TRUE(channel.ok);
    EXPECT_EQ(statusLine(handshakeTo(channel, "dGhlIHNhbXBsZSBub25jZQ==", "/wss",
                                     "Origin: http://127.0.0.1\r\n")),
              "HTTP/1.1 101 Switching Protocols");
}

} // namespace
