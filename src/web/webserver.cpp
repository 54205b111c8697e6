/*
 * Answers browser requests for the station's pages, JSON data and SVG charts over HTTP or HTTPS.
 * start() builds the server, registers the handlers through routes(), binds, and only then listens
 * on a separate thread, while stop() ends that thread. A request first passes the pre-routing
 * check on its session cookie, then reaches a handler. Handlers that need the database run inside
 * answer(), which lends them a connection and turns exceptions into JSON errors. The server's
 * threads share the connection pool under its mutex, and read page files that are loaded once in
 * the constructor and not changed afterwards.
 */
#include "web/webserver.h"

#include "core/clock.h"
#include "core/error.h"
#include "server/error.h"
#include "server/stationreader.h"
#include "web/svgchart.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

#include <httplib.h>

namespace web {

namespace {

const char* const kCookie = "wt_session";
// Limits how many idle connections are kept, not how many are open: takeConnection() opens another
// whenever the pool is empty, and giveBack() drops what exceeds this number.
const std::size_t kPoolSize = 8;

std::string json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string json(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

// A missing parameter and a blank one both come back as an empty string, so "?from=" means the
// same as no "from" to the helpers below.
QString param(const httplib::Request& req, const char* name)
{
    return req.has_param(name) ? QString::fromStdString(req.get_param_value(name)).trimmed() : QString();
}

// A request the pages would never make: answered 400 with its reason.
struct BadRequest
{
    // Sent to the client as it stands by answer(), so it must be text fit for a user to read.
    QString why;
};

// Returns the fallback for a missing or blank value, by default a null date. Throws BadRequest
// otherwise unless the text is a real calendar day: "2024-02-30" has the right shape but is
// refused.
QDate dateParam(const httplib::Request& req, const char* name, const QDate& fallback = QDate())
{
    const QString v = param(req, name);
    if (v.isEmpty())
        return fallback;
    const QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
    // At most 20 characters of the input are echoed, which keeps the error short whatever was
    // sent.
    if (!d.isValid())
        throw BadRequest{QStringLiteral("日期“%1”无效，应为 年-月-日。").arg(v.left(20))};
    return d;
}

qint64 numberParam(const httplib::Request& req, const char* name, qint64 fallback)
{
    const QString v = param(req, name);
    if (v.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // The conversion also fails when the number does not fit 64 bits, so 9223372036854775808 is
    // refused rather than wrapped.
    if (!ok)
        throw BadRequest{QStringLiteral("“%1”不是整数。").arg(v.left(20))};
    return n;
}

QString textParam(const httplib::Request& req, const char* name)
{
    const QString v = param(req, name);
    // Counted after trimming, in UTF-16 units; exactly 64 still passes.
    if (v.size() > 64)
        throw BadRequest{QStringLiteral("查询条件过长。")};
    return v;
}

// Walks the header one ';' segment at a time and returns the value of kCookie, or an empty string
// when it is absent. For "a=1; wt_session=abc" the second segment starts at 4, the space moves b
// to 5, the key takes 11 characters and the 3 left are "abc".
std::string cookieToken(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Cookie");
    const std::string key = std::string(kCookie) + "=";
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::size_t b = at;
        while (b < end && header[b] == ' ')
            ++b;
        // Comparing at the start of the segment keeps a cookie whose name merely ends in the same
        // letters from matching. The key holds no ';', so a match lies within the segment and the
        // length below cannot go negative.
        if (header.compare(b, key.size(), key) == 0)
            return header.substr(b + key.size(), end - b - key.size());
        at = end + 1;
    }
    return {};
}

// Compares whole paths and ignores the method, so it admits both the sign-in page and the POST
// that submits it. The style sheet and script are needed before signing in; the icon has no route
// and ends as a 404 instead of a redirect.
bool isPublic(const std::string& path)
{
    return path == "/login" || path == "/app.css" || path == "/app.js" || path == "/favicon.ico";
}

void error(httplib::Response& res, int status, const QString& message)
{
    res.status = status;
    res.set_content(json(QJsonObject{{QStringLiteral("error"), message}}), "application/json; charset=utf-8");
}

} // namespace

// A connection of the pool for one request; one that failed is dropped, not given back.
class WebServer::Lease
{
public:
    // If opening a connection throws, no Lease exists and its destructor does not run, so nothing
    // half-made reaches the pool.
    explicit Lease(WebServer& server) : m_server(server), m_conn(server.takeConnection()) {}
    ~Lease()
    {
        // A connection that is not moved back here is destroyed along with the Lease.
        if (m_conn && m_conn->isOpen() && !m_failed)
            m_server.giveBack(std::move(m_conn));
    }
    server::Connection& operator*() { return *m_conn; }
    void failed() { m_failed = true; }

private:
    WebServer& m_server;
    std::unique_ptr<server::Connection> m_conn;
    bool m_failed = false;
};

// Reads the pages from the program's Qt resources into memory. One that cannot be opened is left
// out of the map, and page() then answers 404 for it.
WebServer::WebServer(Options options) : m_options(std::move(options))
{
    for (const char* name : {"login.html", "index.html", "passages.html", "settlements.html", "stats.html",
                             "app.css", "app.js"}) {
        QFile f(QStringLiteral(":/web/") + QLatin1String(name));
        if (f.open(QIODevice::ReadOnly))
            m_files[name] = f.readAll().toStdString();
    }
}

WebServer::~WebServer()
{
    // Handlers capture this object, so the listening thread has to end before the members they use
    // are destroyed.
    stop();
}

// Decides both which kind of server start() creates and whether signIn() marks its cookie Secure,
// so the two stay in step.
bool WebServer::secure() const
{
    return !m_options.certificateFile.isEmpty() && !m_options.keyFile.isEmpty();
}

void WebServer::start()
{
    if (secure()) {
        auto tls = std::make_unique<httplib::SSLServer>(m_options.certificateFile.toLocal8Bit().constData(),
                                                        m_options.keyFile.toLocal8Bit().constData());
        // The TLS server's constructor does not throw on an unreadable certificate or key; it has
        // to be asked.
        if (!tls->is_valid())
            throw core::Error(QStringLiteral("无法读取证书“%1”或其私钥“%2”。")
                                  .arg(m_options.certificateFile, m_options.keyFile));
        m_http = std::move(tls);
    } else {
        m_http = std::make_unique<httplib::Server>();
    }
    // Handlers and limits are in place before the port is bound, so no client can connect to a
    // server without its session check.
    routes();
    const std::string host = m_options.address.toStdString();
    if (m_options.port == 0) {
        m_port = m_http->bind_to_any_port(host);
        // A failed bind gives a negative port; it is folded into 0, which the check below treats
        // as not bound in both branches.
        if (m_port < 0)
            m_port = 0;
    } else if (m_http->bind_to_port(host, m_options.port)) {
        m_port = m_options.port;
    }
    if (m_port == 0)
        throw core::Error(QStringLiteral("无法在 %1:%2 上监听（地址无效或端口已被占用）。")
                              .arg(m_options.address)
                              .arg(m_options.port));
    // Binding was done on the caller's thread, so failures reach the caller as exceptions and
    // port() is already right when start() returns. Only the accept loop runs here.
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
}

void WebServer::stop()
{
    if (m_http)
        m_http->stop();
    // Waits for the accept loop to finish. The thread is not joinable if it never started or was
    // already joined, which lets the destructor call stop() again after an explicit call.
    if (m_thread.joinable())
        m_thread.join();
}

int WebServer::port() const
{
    return m_port;
}

std::unique_ptr<server::Connection> WebServer::takeConnection()
{
    {
        // The lock covers only the look into the pool. A new connection is opened after it is
        // released, so a slow connect does not hold up other requests.
        std::lock_guard lock(m_poolMutex);
        if (!m_pool.empty()) {
            std::unique_ptr<server::Connection> c = std::move(m_pool.back());
            m_pool.pop_back();
            return c;
        }
    }
    return std::make_unique<server::Connection>(m_options.database);
}

void WebServer::giveBack(std::unique_ptr<server::Connection> conn)
{
    std::lock_guard lock(m_poolMutex);
    if (m_pool.size() < kPoolSize)
        m_pool.push_back(std::move(conn));
}

// Looks the cookie's token up among the open sessions. The account is written only when a session
// is found; otherwise the caller's string stays as it was.
bool WebServer::signedIn(const httplib::Request& req, QString* account)
{
    const std::optional<QString> a = m_sessions.account(cookieToken(req));
    if (a && account)
        *account = *a;
    return a.has_value();
}

// Runs the work with a leased connection and turns what it throws into a reply: BadRequest into
// 400 with its reason, core::Error into 503 with a fixed text, the details going to the log. Since
// taking the lease is inside the outer try, a core::Error from connecting is answered the same
// way.
template <typename F> void WebServer::answer(const httplib::Request&, httplib::Response& res, F&& work)
{
    try {
        Lease lease(*this);
        try {
            work(*lease);
        } catch (const server::Error&) {
            // Must be set before rethrowing, because unwinding destroys the Lease and that is when
            // it decides about the pool. A BadRequest passes this handler by, so its connection is
            // kept for reuse.
            lease.failed();
            throw;
        }
    } catch (const BadRequest& e) {
        error(res, 400, e.why);
    } catch (const core::Error& e) {
        qWarning().noquote() << "web view: station server:" << e.message();
        error(res, 503, QStringLiteral("站点服务器暂时无法读取，请稍后再试。"));
    }
}

void WebServer::page(const httplib::Request&, httplib::Response& res, const char* name)
{
    const auto it = m_files.find(name);
    if (it == m_files.end()) {
        // The body stays empty on purpose of the error handler in routes(), which fills in a JSON
        // message for empty error replies.
        res.status = 404;
        return;
    }
    const std::string n(name);
    const char* type = n.ends_with(".css")  ? "text/css; charset=utf-8"
                       : n.ends_with(".js") ? "text/javascript; charset=utf-8"
                                            : "text/html; charset=utf-8";
    res.set_content(it->second, type);
}

// Checks the account on a leased connection, then either opens a session and sets its cookie or
// delays and refuses.
void WebServer::signIn(const httplib::Request& req, httplib::Response& res)
{
    const QString account = param(req, "account");
    // Read without param(), which would trim spaces that may belong to the password.
    const QString password =
        QString::fromStdString(req.has_param("password") ? req.get_param_value("password") : "");
    const std::string address = req.remote_addr;
    SignIn::Outcome outcome = SignIn::Outcome::Refused;
    bool answered = false;
    answer(req, res, [&](server::Connection& conn) {
        outcome = SignIn::check(conn, account, password);
        answered = true;
    });
    // answer() has already written an error reply here. Nothing was decided about the password, so
    // it does not count as a failed sign-in.
    if (!answered)
        return;
    if (outcome == SignIn::Outcome::Accepted) {
        m_throttle.succeeded(address);
        const std::string token = m_sessions.open(account);
        // HttpOnly hides the token from page scripts, and SameSite=Strict stops browsers sending
        // it with requests started by other sites. Without an expiry it lasts as long as the
        // browser session.
        std::string cookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
        // Browsers do not return a Secure cookie over plain HTTP, so adding it without TLS would
        // make signing in there fail.
        if (secure())
            cookie += "; Secure";
        res.set_header("Set-Cookie", cookie);
        res.set_content(json(QJsonObject{{QStringLiteral("account"), account}}),
                        "application/json; charset=utf-8");
        qInfo().noquote() << "web view: signed in:" << account;
        return;
    }
    // A failed sign-in is answered late, later for each failure in a row from the same address.
    m_throttle.failed(address);
    // The lease ended when answer() returned, so no database connection is held during this wait.
    std::this_thread::sleep_for(m_throttle.delayFor(address));
    qWarning().noquote() << "web view: sign-in refused for" << account.left(64) << "from"
                         << QString::fromStdString(address);
    // 403 means the account is not an administrator's; other refusals share one 401 text that does
    // not say whether the account or the password was wrong.
    if (outcome == SignIn::Outcome::NotAdministrator)
        error(res, 403, QStringLiteral("只有管理员可以使用站点概况。"));
    else
        error(res, 401, QStringLiteral("帐号或密码不对。"));
}

// Sets the limits, the checks that surround each request, and the handlers. The lambdas run later
// on the server's threads, after this method has returned, so they must not capture its locals by
// reference.
void WebServer::routes()
{
    httplib::Server& h = *m_http;
    // 8192 bytes is ample for the sign-in form; a larger body is refused with 413.
    h.set_payload_max_length(8 * 1024);
    h.set_read_timeout(10, 0);
    h.set_write_timeout(10, 0);
    // One request per connection: each open connection holds one of the server's threads for as long
    // as it stays open, so a few hundred pages polling over kept connections would starve the rest.
    // A new loopback or LAN connection per poll costs far less than that wait.
    h.set_keep_alive_max_count(1);
    // The HTTP server takes ownership of the pool returned here. With one lease per request, its
    // 32 threads also bound how many leased connections can exist at once.
    h.new_task_queue = [] { return new httplib::ThreadPool(32); };

    // Runs before routing. Unhandled lets the request go on to its route, Handled sends the reply
    // as it is now. The headers are set first so that refusals carry them too.
    h.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        // Inline scripts and styles are blocked by this policy, so pages must keep theirs in
        // app.js and app.css.
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
                       "frame-ancestors 'none'; form-action 'self'");
        res.set_header("Cache-Control", "no-store");
        if (isPublic(req.path) || signedIn(req))
            return httplib::Server::HandlerResponse::Unhandled;
        // Without a session, GET /stats is redirected to the sign-in page, while GET /api/me and
        // POST /logout get a 401 in JSON, which a script can recognise where a redirect would hand
        // it an HTML page.
        if (req.method == "GET" && req.path.rfind("/api/", 0) != 0) {
            res.set_redirect("/login", 303);
        } else {
            error(res, 401, QStringLiteral("请先登录。"));
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    h.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Called for error statuses in general, including those set by error(). Only an empty body
        // is filled, so that a specific message is not overwritten.
        if (res.body.empty()) {
            const char* what = res.status == 404   ? "找不到这个地址。"
                               : res.status == 413 ? "请求过大。"
                               : res.status == 414 ? "地址过长。"
                                                   : "请求无效。";
            res.set_content(json(QJsonObject{{QStringLiteral("error"), QString::fromUtf8(what)}}),
                            "application/json; charset=utf-8");
        }
    });
    // Takes what answer() does not catch, and what handlers outside it throw. The client sees a
    // fixed text, not the exception's.
    h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        error(res, 500, QStringLiteral("服务器内部错误。"));
    });

    h.Get("/login",
          [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "login.html"); });
    h.Get("/app.css",
          [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "app.css"); });
    h.Get("/app.js",
          [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "app.js"); });
    h.Get("/", [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "index.html"); });
    h.Get("/passages",
          [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "passages.html"); });
    h.Get("/settlements", [this](const httplib::Request& req, httplib::Response& res) {
        page(req, res, "settlements.html");
    });
    h.Get("/stats",
          [this](const httplib::Request& req, httplib::Response& res) { page(req, res, "stats.html"); });

    h.Post("/login", [this](const httplib::Request& req, httplib::Response& res) { signIn(req, res); });
    h.Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
        // Ends the session on the server as well, so a copy of the token stops working. The cookie
        // is cleared with the same name and path, as the browser would otherwise keep the old one.
        m_sessions.close(cookieToken(req));
        res.set_header("Set-Cookie",
                       std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
        res.set_content("{}", "application/json");
    });

    h.Get("/api/me", [this](const httplib::Request& req, httplib::Response& res) {
        QString account;
        // The pre-routing check already required a session; this second lookup only fetches the
        // name, which stays empty if the session has ended in between.
        signedIn(req, &account);
        // The server's day, so that the pages' default dates are the station's, not the browser's.
        const QString day = core::Clock::today().toString(QStringLiteral("yyyy-MM-dd"));
        res.set_content(json(QJsonObject{{QStringLiteral("account"), account}, {QStringLiteral("day"), day}}),
                        "application/json; charset=utf-8");
    });
    h.Get("/api/overview", [this](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&](server::Connection& conn) {
            res.set_content(json(server::StationReader(conn).overview(core::Clock::today())),
                            "application/json; charset=utf-8");
        });
    });
    h.Get("/api/mark", [this](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&](server::Connection& conn) {
            // Sent as a double, which holds integers exactly up to 2^53.
            res.set_content(
                json(QJsonObject{{QStringLiteral("mark"), double(server::StationReader(conn).changeMark())}}),
                "application/json");
        });
    });
    // Shared search fields for the passage list. It can throw BadRequest, so call it inside
    // answer(). An omitted date stays null. It captures nothing and is copied into the handler
    // that uses it.
    const auto criteria = [](const httplib::Request& req) {
        server::PassageCriteria c;
        c.plate = textParam(req, "plate");
        c.card = textParam(req, "card");
        c.vehicleType = textParam(req, "type");
        c.from = dateParam(req, "from");
        c.to = dateParam(req, "to");
        return c;
    };
    h.Get("/api/passages", [this, criteria](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&](server::Connection& conn) {
            const server::PassageCriteria c = criteria(req);
            // Paging goes by position, not page number: the client sends the time, lane and id
            // after which to continue. Without them the cursor keeps an empty time and zeros.
            server::PassageCursor cursor;
            cursor.time = textParam(req, "afterTime");
            if (!cursor.time.isEmpty() &&
                !QDateTime::fromString(cursor.time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
                throw BadRequest{QStringLiteral("翻页位置无效。")};
            cursor.lane = int(numberParam(req, "afterLane", 0));
            cursor.id = numberParam(req, "afterId", 0);
            // Clamped while still 64 bits wide, so 5000000000 becomes 200 instead of being cut to
            // some other int; 0 becomes 1, and no value gives 50.
            const int limit = int(std::clamp<qint64>(numberParam(req, "limit", 50), 1, 200));
            server::StationReader reader(conn);
            QJsonObject out{{QStringLiteral("rows"), reader.passages(c, cursor, limit)}};
            // The totals cover the criteria, not the page, so they are queried for the top of the
            // list only and later pages are spared the work.
            if (cursor.isTop())
                out.insert(QStringLiteral("totals"), reader.passageTotals(c));
            res.set_content(json(out), "application/json; charset=utf-8");
        });
    });
    h.Get("/api/settlements", [this](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&](server::Connection& conn) {
            const QDate today = core::Clock::today();
            const QDate to = dateParam(req, "to", today);
            // Counts back from the chosen end, not from today: "to=2024-03-31" alone starts at
            // 2024-03-01.
            const QDate from = dateParam(req, "from", to.addDays(-30));
            res.set_content(json(server::StationReader(conn).settlements(from, to)),
                            "application/json; charset=utf-8");
        });
    });
    // The digit limits keep the conversions below in range: 18 digits are at most
    // 999999999999999999, which fits a qint64. Longer numbers match no route and give 404.
    h.Get(R"(/api/settlements/(\d{1,2})/(\d{1,18})/passages)",
          [this](const httplib::Request& req, httplib::Response& res) {
              answer(req, res, [&](server::Connection& conn) {
                  const int lane = std::stoi(req.matches[1]);
                  const qint64 id = std::stoll(req.matches[2]);
                  res.set_content(json(server::StationReader(conn).settlementPassages(lane, id)),
                                  "application/json; charset=utf-8");
              });
          });
    // The pattern admits four kinds only, so the final else below can take "types" for granted.
    // Each branch supplies rows with "label" and "value", which one loop turns into chart items.
    h.Get(R"(/api/chart/(day|month|year|types)\.svg)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        answer(req, res, [&](server::Connection& conn) {
            const std::string kind = req.matches[1];
            const QDate today = core::Clock::today();
            server::StationReader reader(conn);
            QList<ChartItem> items;
            QString title, unit = QStringLiteral("元");
            QJsonArray rows;
            if (kind == "day") {
                // Thirty days including today, hence 29 back in the title: on 2024-05-03 it starts
                // at 2024-04-04. The count and the offset must change together.
                rows = reader.takings(server::StationReader::Period::Day, today, 30);
                title = QStringLiteral("近30日收费额（%1 至 %2）")
                            .arg(today.addDays(-29).toString(QStringLiteral("yyyy-MM-dd")),
                                 today.toString(QStringLiteral("yyyy-MM-dd")));
            } else if (kind == "month") {
                // Twelve months including the current one, so the title goes back 11: from 2024-05
                // to 2023-06.
                rows = reader.takings(server::StationReader::Period::Month, today, 12);
                title = QStringLiteral("近12个月收费额（%1 至 %2）")
                            .arg(QDate(today.year(), today.month(), 1)
                                     .addMonths(-11)
                                     .toString(QStringLiteral("yyyy-MM")),
                                 today.toString(QStringLiteral("yyyy-MM")));
            } else if (kind == "year") {
                rows = reader.takings(server::StationReader::Period::Year, today, 5);
                title = QStringLiteral("近5年收费额（%1 至 %2 年）").arg(today.year() - 4).arg(today.year());
            } else {
                // Covers the current month up to today and counts vehicles, so the unit set above
                // for money is replaced.
                const QDate first(today.year(), today.month(), 1);
                rows = reader.vehicleTypes(first, today);
                unit = QStringLiteral("辆");
                title = QStringLiteral("本月车辆类型（%1 至 %2）")
                            .arg(first.toString(QStringLiteral("yyyy-MM-dd")),
                                 today.toString(QStringLiteral("yyyy-MM-dd")));
            }
            for (const QJsonValue& v : rows)
                items.append(
                    ChartItem{v[QStringLiteral("label")].toString(), v[QStringLiteral("value")].toDouble()});
            res.set_content(barChart(title, unit, items).toStdString(), "image/svg+xml; charset=utf-8");
        });
    });
}

} // namespace web
