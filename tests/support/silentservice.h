#pragma once
// A TCP port on loopback that accepts connections and never answers: the
// kernel completes every handshake and nobody reads. Connections can also
// be taken explicitly (takeConnection) and are then held open unanswered.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kivotest {

class SilentService {
public:
    SilentService() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 128) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentService() {
        for (int fd : m_taken)
            ::close(fd);
        ::close(m_fd);
    }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = std::string()) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Takes a waiting connection, if one has come; true when one was taken.
    bool takeConnection() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        m_taken.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};

}  // namespace kivotest
