#pragma once

// A network namespace of the test's own, joined to the test's namespace by a veth pair: the far
// end has an address that only this test uses, and its link can be cut, after which whatever is
// sent to it is silently dropped (no reset, no FIN). Made with the `ip` tool; a machine where
// that cannot be done (no tool, no privilege) reports why, and the test skips.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/ComService/Support/RawSockets.h"

namespace Vorn {
namespace NetTest {

class NetNamespace {
public:
    NetNamespace() {
        const unsigned pid = static_cast<unsigned>(getpid());
        name = "vorn-tcp-" + std::to_string(pid);
        near = "vtn" + std::to_string(pid);
        far = "vtf" + std::to_string(pid);
        // 10.a.b.c/30, from the pid, so that tests of other processes use other subnets.
        const std::string prefix = "10." + std::to_string(100 + (pid >> 16) % 100) + "." +
                                   std::to_string((pid >> 8) & 255) + ".";
        const unsigned base = (pid & 63) * 4;
        nearAddress = prefix + std::to_string(base + 1);
        farAddress = prefix + std::to_string(base + 2);
        Run("ip netns del " + name + " 2>/dev/null");
        made = Run("ip netns add " + name) &&
               Run("ip link add " + near + " type veth peer name " + far) &&
               Run("ip link set " + far + " netns " + name) &&
               Run("ip addr add " + nearAddress + "/30 dev " + near) &&
               Run("ip link set " + near + " up") && Inside("ip link set lo up") &&
               Inside("ip addr add " + farAddress + "/30 dev " + far) &&
               Inside("ip link set " + far + " up");
        if (!made) why = "network namespaces cannot be made here (`ip netns` failed)";
    }
    ~NetNamespace() {
        Run("ip netns del " + name + " 2>/dev/null");
        Run("ip link del " + near + " 2>/dev/null");
    }

    bool Made() const { return made; }
    const std::string& Why() const { return why; }
    const std::string& FarAddress() const { return farAddress; }

    // A socket listening on the far address, inside the namespace; invalid on failure.
    RawSocket ListenInside() {
        RawSocket listening;
        std::thread inside([&] {
            // setns changes this thread only; the socket stays in the namespace it was made in.
            const int target = open(("/run/netns/" + name).c_str(), O_RDONLY);
            if (target < 0) return;
            if (setns(target, CLONE_NEWNET) == 0) {
                listening = RawListen(AF_INET, farAddress.c_str(), 0);
            }
            close(target);
        });
        inside.join();
        return listening;
    }

    // From now on nothing reaches the far end and nothing comes back.
    bool CutLink() { return Inside("ip link set " + far + " down"); }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool Inside(const std::string& command) const {
        return Run("ip netns exec " + name + " " + command);
    }

    std::string name;
    std::string near;
    std::string far;
    std::string nearAddress;
    std::string farAddress;
    bool made = false;
    std::string why;
};

}  // namespace NetTest
}  // namespace Vorn
