/*
 * Closes a held descriptor once, giving it up even when close fails.
 */
#include "oslayer/fd.h"

#include <unistd.h>

namespace kos::detail {

bool Fd::close() {
    if (m_fd < 0)
        return true;
    int r = ::close(m_fd);
    m_fd = -1;
    return r == 0;
}

}  // namespace kos::detail
