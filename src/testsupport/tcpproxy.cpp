/*
 * Relays bytes between clients and one upstream server on loopback, in a single thread that polls
 * the sockets. The constructor opens the listening socket and the wake pipe before it starts the
 * thread, so the port is known once the object exists. cut(), restore() and the destructor set an
 * atomic flag and write a byte to the pipe; loop() acts on the flag in its next turn. The list of
 * connections lives inside loop(), so it needs no lock.
 */
#include "tcpproxy.h"

#include "core/error.h"

#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The caller owns the returned descriptor; -1 means that the upstream did not take the connection.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TcpProxy::TcpProxy(int upstreamPort) : m_upstream(upstreamPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_port stays 0, so the kernel picks a free port; getsockname() then writes that port into
    // the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw core::Error(QStringLiteral("proxy: cannot listen on 127.0.0.1"));
    m_port = ntohs(a.sin_port);
    // Both ends are non-blocking: loop() drains the pipe until a read fails, and a full pipe must
    // not hold up cut().
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw core::Error(QStringLiteral("proxy: no pipe"));
    m_thread = std::thread([this] { loop(); });
}

TcpProxy::~TcpProxy()
{
    // The flag is set before the byte is written, so a loop woken by the byte finds it set. The
    // join comes before the closes because loop() uses these descriptors until it ends.
    m_stop = true;
    (void)!::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

int TcpProxy::port() const
{
    return m_port;
}

void TcpProxy::cut()
{
    m_cut = true;
    (void)!::write(m_wake[1], "x", 1);
}

void TcpProxy::restore()
{
    m_cut = false;
    (void)!::write(m_wake[1], "x", 1);
}

int TcpProxy::connections() const
{
    return m_connections;
}

void TcpProxy::loop()
{
    struct Pair
    {
        int client, upstream;
    };
    std::vector<Pair> pairs;
    const auto closePair = [](Pair& p) {
        ::close(p.client);
        ::close(p.upstream);
    };
    char buf[65536];
    while (!m_stop) {
        if (m_cut) {
            for (Pair& p : pairs)
                closePair(p);
            pairs.clear();
        }
        // Slot 0 is the listener and slot 1 the wake pipe; pair i has slots 2 + 2i (client) and 3
        // + 2i (upstream), so pair 1 has 4 and 5.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.upstream, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        if (fds[1].revents)
            while (::read(m_wake[0], buf, sizeof buf) > 0) {
            }
        // Pairs are marked here and erased later, because erasing now would shift the indexes that
        // tie pairs to fds.
        std::vector<bool> dead(pairs.size(), false);
        for (size_t i = 0; i < pairs.size(); ++i) {
            for (int side = 0; side < 2; ++side) {
                const pollfd& f = fds[2 + 2 * i + side];
                if (!f.revents)
                    continue;
                const int to = side == 0 ? pairs[i].upstream : pairs[i].client;
                const ssize_t n = ::read(f.fd, buf, sizeof buf);
                // End of file or an error on either side ends the whole pair, in both directions.
                if (n <= 0) {
                    dead[i] = true;
                    continue;
                }
                ssize_t off = 0;
                while (off < n) {
                    const ssize_t w = ::write(to, buf + off, size_t(n - off));
                    if (w <= 0) {
                        dead[i] = true;
                        break;
                    }
                    off += w;
                }
            }
        }
        // Going backwards, an erase moves only pairs that were already looked at.
        for (size_t i = pairs.size(); i-- > 0;) {
            if (dead[i]) {
                closePair(pairs[i]);
                pairs.erase(pairs.begin() + long(i));
            }
        }
        if (fds[0].revents) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The flag is read again, as cut() may have been called while poll() slept.
                const int u = m_cut ? -1 : connectTo(m_upstream);
                if (u < 0) {
                    ::close(c);
                } else {
                    pairs.push_back({c, u});
                    ++m_connections;
                }
            }
        }
    }
    for (Pair& p : pairs)
        closePair(p);
}

} // namespace testsupport
