#pragma once

#include "server/connection.h"
#include "web/sessions.h"
#include "web/signin.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace web {

// The web view's HTTP server: the pages built into the program, their data as JSON and charts as
// SVG, every address but the sign-in page refused without a signed-in administrator's session.
// Requests are answered on a pool of threads, each statement on a connection of its own taken from a
// small pool. Nothing it serves changes data.
class WebServer
{
public:
    struct Options
    {
        QString address = QStringLiteral("127.0.0.1");
        int port = 8080; // 0: any free port (tests)
        server::ConnectionSettings database;
        // TLS when both are given (PEM files).
        QString certificateFile;
        QString keyFile;
    };

    explicit WebServer(Options options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts answering on a thread of its own. Throws core::Error when it cannot bind or
    // read its certificate.
    void start();
    void stop();
    int port() const;
    bool secure() const;

private:
    class Lease;
    std::unique_ptr<server::Connection> takeConnection();
    void giveBack(std::unique_ptr<server::Connection> conn);

    void routes();
    bool signedIn(const httplib::Request& req, QString* account = nullptr);
    void page(const httplib::Request& req, httplib::Response& res, const char* name);
    void signIn(const httplib::Request& req, httplib::Response& res);
    template <typename F> void answer(const httplib::Request& req, httplib::Response& res, F&& work);

    Options m_options;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    int m_port = 0;
    Sessions m_sessions;
    FailureThrottle m_throttle;
    std::map<std::string, std::string> m_files;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<server::Connection>> m_pool;
};

} // namespace web
