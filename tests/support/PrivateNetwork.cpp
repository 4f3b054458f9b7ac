// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace PrivateNetwork {

bool enter()
{
    return ::unshare(CLONE_NEWNET) == 0 && setLoopbackUp(true);
}

bool setLoopbackUp(bool up)
{
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(handle, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(handle, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(handle);
    return done;
}

}  // namespace PrivateNetwork
