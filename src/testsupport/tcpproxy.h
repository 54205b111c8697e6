#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// A loopback TCP proxy in a thread of its own, in front of a server on 127.0.0.1: what a test cuts
// and restores to play a broken network. While cut, every connection through it is closed at once
// and new ones are closed as soon as they come.
class TcpProxy
{
public:
    explicit TcpProxy(int upstreamPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const;
    void cut();
    void restore();
    // Connections made through the proxy so far.
    int connections() const;

private:
    void loop();

    int m_upstream;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace testsupport
