#pragma once
// A file descriptor that closes when it goes out of scope. The OS layer's
// own type: its public headers may hold one as a private member, so this
// header names no system header.

namespace kos::detail {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int f = m_fd;
        m_fd = -1;
        return f;
    }
    // Closes and reports whether the close (and so the last writes) succeeded.
    bool close();
    // Closes the held descriptor and holds fd instead.
    void reset(int fd = -1) {
        close();
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace kos::detail
