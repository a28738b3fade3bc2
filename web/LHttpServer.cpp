/*
 * Serves the pages and files that browsers ask for. The peer service hands a browser's connection
 * to Requests, which passes it to the HTTP server, and accessFilter decides whether the handler of
 * the route runs. A page gets its token from initConfig, and that token opens the protected paths
 * once it is approved for the browser's address. The other way round, chat notices and device list
 * changes are passed to WebChat for the browsers' sockets. The constructor lets requests in only
 * after the routes exist, and the destructor first cuts them off again.
 */
#include "web/LHttpServer.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "core/Corvane.h"
#include "http/Request.h"
#include "http/Response.h"
#include "transfer/stream/PeerEvents.h"
#include "web/Log.h"
#include "web/MediaLibrary.h"
#include "web/RequestGate.h"
#include "web/TokenDBUtil.h"
#include "web/UserContent.h"
#include "web/WebChat.h"
#include "web/WebFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// The requests the peer service hands over: served by the routes.
class Requests final : public BrowserRequests {
public:
    // Keeps only a reference, so the HTTP server has to outlive this object, and the core must let
    // go of it before either is destroyed.
    explicit Requests(const HttpServer& server) : server(server) {}
    void newClient(TCPClient* client, const QString& prefix) override {
        server.newClient(client, prefix);
    }

private:
    const HttpServer& server;
};

// The routes that need an admitted browser, matched like the routes themselves.
const QStringList& protectedPaths() {
    // A route added in addRoutes() is served without a token unless its pattern stands here too.
    static const QStringList paths = {"/media",         "/files",          "/compressMedias",
                                      "/compressFiles", "/file/*",         "/wss",
                                      "/imageload/*",   "/chatUploadFile", "/uploadFile"};
    return paths;
}

QString json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Stands between the HTTP server and the route handlers: a handler runs only when it is called at
// the end. With open_web_service on, no token is looked at; otherwise a request whose path matches
// a protected pattern needs a token approved for its address.
void accessFilter(const Config& settings, TokenDBUtil& tokens, Request* request, Response* response,
                  const HttpHandler& handler) {
    if (!settings.open_web_service) {
        for (const QString& pattern : protectedPaths()) {
            if (!HttpServer::pathMatches(pattern, request->getRequestURL()))
                continue;
            // Pages present their token in the header of a POST and in the query of a GET.
            const QString token = request->getRequestMethod() == QLatin1String("POST")
                                      ? request->getHeaderValue(QStringLiteral("token"))
                                      : request->getPathParam(QStringLiteral("token"));
            // The address is part of the lookup, so a token copied to a machine with another
            // address does not open the path.
            if (token.isEmpty() || tokens.queryToken(token, request->getClientIP()).isNull()) {
                qCInfo(lcWeb).noquote()
                    << "web service:" << request->getRequestURL() << "from"
                    << request->getClientIP()
                    << (token.isEmpty() ? "without a token" : "with a token not approved for it");
                response->write302(QStringLiteral("访问权限已失效，请刷新主页后授权"),
                                   QStringLiteral("/"));
                // Returning here keeps the handler from running; the redirect is the whole answer,
                // and the start page it leads to can ask for admission.
                return;
            }
        }
    }
    handler(request, response);
}

void hello(Request*, Response* response) {
    response->writeString(QStringLiteral("ok"), Response::TEXT_CONTEXT_TYPE);
}

// Only reports: unlike initConfig, it issues no token and puts no question to the user, so a page
// can call it repeatedly while it waits for the answer.
void checkPass(TokenDBUtil& tokens, Request* request, Response* response) {
    const QString token = request->getHeaderValue(QStringLiteral("token"));
    const bool pass =
        !token.isEmpty() && !tokens.queryToken(token, request->getClientIP()).isNull();
    response->writeString(json({{"pass", pass}}));
}

// Gives a page its token and tells whether it is admitted. An address with a token of its own gets
// that one, an approved token is confirmed, and in the remaining case a new token is made, which
// passes at once when the service is open and otherwise waits for the user's consent.
void initConfig(const Config& settings, TokenDBUtil& tokens, WindowEvents& window, Request* request,
                Response* response) {
    QString token = request->getHeaderValue(QStringLiteral("token"));
    const QString ip = request->getClientIP();
    bool pass = false;
    const Token custom = tokens.queryCustomIp(ip);
    if (!custom.isNull()) {
        // Replaces whatever the browser sent, so such an address is admitted even with an old
        // token or none.
        token = custom.getToken();
        pass = true;
    } else if (!token.isEmpty() && !tokens.queryToken(token, ip).isNull()) {
        pass = true;
    } else {
        // Noted before `token` is overwritten, because the header further down depends on what the
        // browser sent.
        const bool fresh = token.isEmpty();
        // A token that is not approved is replaced too, so the user's consent goes to one made
        // here and not to a value chosen by the browser.
        token = Utils::getUUID();
        pass = settings.open_web_service;
        // Only the page's own POST asks: a GET is what any page can make the user's browser
        // send blind (an image with this address), and it would put questions on the desktop.
        if (!pass && request->getRequestMethod() == QLatin1String("POST"))
            window.newWebClient(token, ip);
        // The JSON carries the token in each case; the header is added only for a browser that
        // came without one.
        if (fresh)
            response->addHeader(QStringLiteral("token"), token);
    }
    response->writeString(json({{"pass", pass}, {"rootPath", "/"}, {"token", token}}));
}

// `path` is appended as it is, so it must start with "/", and callers that build it from a request
// have to rule out steps to other folders first.
void resource(Response* response, const QString& path) {
    response->addHeader(QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff"));
    response->writeFile(QStringLiteral(":/web/web") + path);
}

// The routes that answer with a user's files, archives and pictures.
void userFile(Request* request, Response* response) {
    // The response is marked before the file is written to it, since headers have to precede the
    // content; archive() and picture() keep the same order.
    UserContent::mark(*response, request->getPathParam(QStringLiteral("path")));
    WebFiles::file(request, response);
}

void archive(Request* request, Response* response) {
    UserContent::mark(*response, request->getRequestURL());
    WebFiles::downloadZipFile(request, response);
}

void picture(Request* request, Response* response) {
    // A fixed name, so the marking of a picture does not depend on anything in the request.
    UserContent::mark(*response, QStringLiteral("picture.jpg"));
    MediaLibrary::imageLoad(request, response);
}

void drawable(Request* request, Response* response) {
    // Only a plain name: the query must not reach other resources.
    const QString name = request->getPathParam(QStringLiteral("name"));
    // "wifi" leads to ":/web/web/drawable/wifi.png"; "../corvane" or "a/b" ends in a 404 before a
    // resource path is built.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String(".."))) {
        response->write404();
        return;
    }
    resource(response, QStringLiteral("/drawable/") + name + QStringLiteral(".png"));
}

void favicon(Request*, Response* response) {
    resource(response, QStringLiteral("/images/corvane.png"));
}

// "/images/*", "/css/*", "/js/*": the request's own path below the page's folder.
void pageFile(Request* request, Response* response) {
    const QString url = request->getRequestURL();
    // "/js/app.js" becomes ":/web/web/js/app.js". The leading slash is required because the URL is
    // joined to the folder without a separator, and ".." could climb out of the three folders the
    // routes name.
    if (url.contains(QLatin1String("..")) || !url.startsWith(QLatin1Char('/'))) {
        response->write404();
        return;
    }
    resource(response, url);
}

void page(Request* request, Response* response) {
    // Built for each request, since the policy depends on the host name under which the browser
    // reached the page.
    response->addHeader(
        QStringLiteral("Content-Security-Policy"),
        UserContent::pagePolicy(request->getHeaderValue(QStringLiteral("Host")).trimmed()));
    resource(response, QStringLiteral("/corvane.html"));
}

} // namespace

LHttpServer::LHttpServer(const Services& services, const ArchiveCache::Rules& archives)
    : settings(services.settings), events(services.events), core(services.core),
      tokens(services.tokens), requests(std::make_unique<Requests>(httpServer)),
      notices(std::make_unique<QObject>()), archiveSweep(std::make_unique<QTimer>()) {
    MediaLibrary::scanImages();
    // Runs before any request is let in: it removes every archive left in the folder, and it sets
    // the bound that the first new archive is measured against.
    ArchiveCache::start(archives, WebFiles::archiveFolder());
    // The folder is asked anew each time: the receive folder may have moved meanwhile.
    QObject::connect(
        archiveSweep.get(), &QTimer::timeout, archiveSweep.get(),
        [maxAge = archives.maxAge] { ArchiveCache::sweep(WebFiles::archiveFolder(), maxAge); });
    // The callback holds a copy of maxAge because `archives` is a reference that may end with the
    // constructor. With the default rules an unfetched archive goes at the first sweep after one
    // hour, so roughly 60 to 65 minutes after it was last written.
    archiveSweep->start(archives.sweepEvery);
    addRoutes();
    // On the raising thread, as the channels' queues expect: no event loop in between. They end
    // with `notices`, before anything they reach goes.
    QObject::connect(&events, &PeerSignals::sigChatNotice, notices.get(),
                     &LHttpServer::sendWebSocketMessage, Qt::DirectConnection);
    QObject::connect(
        &events, &PeerSignals::sigDeviceListChanged, notices.get(), [this] { sendDeviceList(); },
        Qt::DirectConnection);
    // Comes last: from here on requests can arrive, and they need the routes, the filter and the
    // cache bound. Without a core nothing is handed over, and the destructor makes the same test.
    if (core)
        core->setBrowserRequests(requests.get());
}

// The lambdas hold `this` and read the settings and tokens at each request, so a changed setting
// counts from the next request on, and no request may be served once this object is gone.
void LHttpServer::addRoutes() {
    httpServer.setRequestGate(RequestGate::admit);
    httpServer.setRequestFilter(
        [this](Request* request, Response* response, const HttpHandler& handler) {
            accessFilter(settings, tokens, request, response, handler);
        });
    httpServer.addPath(QStringLiteral("/hello"), hello);
    httpServer.addPath(QStringLiteral("/file/*"), userFile);
    httpServer.addPath(QStringLiteral("/files"), WebFiles::files);
    httpServer.addPath(
        QStringLiteral("/checkPass"), QStringLiteral("POST"),
        [this](Request* request, Response* response) { checkPass(tokens, request, response); });
    // Registered without a method, since initConfig itself tells a POST, which may raise a
    // question, from other requests.
    httpServer.addPath(QStringLiteral("/initConfig"), [this](Request* request, Response* response) {
        initConfig(settings, tokens, events, request, response);
    });
    httpServer.addPath(QStringLiteral("/wss"), [this](Request* request, Response* response) {
        WebChat::webSocket({events, core}, request, response);
    });
    httpServer.addPath(QStringLiteral("/downloadZipFile/*"), archive);
    httpServer.addPath(QStringLiteral("/compressMedias"), QStringLiteral("POST"),
                       WebFiles::compressMedias);
    httpServer.addPath(QStringLiteral("/compressFiles"), QStringLiteral("POST"),
                       WebFiles::compressFiles);
    httpServer.addPath(QStringLiteral("/uploadFile"), QStringLiteral("POST"),
                       [this](Request* request, Response* response) {
                           WebFiles::uploadFile(events, request, response);
                       });
    httpServer.addPath(QStringLiteral("/chatUploadFile"), QStringLiteral("POST"),
                       [this](Request* request, Response* response) {
                           WebChat::chatUploadFile({events, core}, request, response);
                       });
    httpServer.addPath(QStringLiteral("/media"), QStringLiteral("POST"), MediaLibrary::media);
    httpServer.addPath(QStringLiteral("/imageload/*"), picture);
    httpServer.addPath(QStringLiteral("/drawable"), drawable);
    httpServer.addPath(QStringLiteral("/favicon.ico"), favicon);
    httpServer.addPath(QStringLiteral("/images/*"), pageFile);
    httpServer.addPath(QStringLiteral("/css/*"), pageFile);
    httpServer.addPath(QStringLiteral("/js/*"), pageFile);
    httpServer.addPath(QStringLiteral("/"), page);
}

// The order matters: requests are cut off first, so that none is handed over to open a new channel
// behind closeAll(); then the signals are disconnected, so that no notice is sent to channels
// being closed.
LHttpServer::~LHttpServer() {
    if (core)
        core->setBrowserRequests(nullptr);
    // Destroying the context object ends both connections, one of which calls into `this`.
    notices.reset();
    WebChat::closeAll();
}

void LHttpServer::sendWebSocketMessage(const ChatNotice& notice) {
    WebChat::sendWebSocketMessage(notice);
}

// Runs on whichever thread raised the signal, as the connection is direct, so it must not rely on
// the GUI thread.
void LHttpServer::sendDeviceList() {
    WebChat::sendDeviceList(core);
}
