/* The stand-in cloud for the whole program: the router and the auth server
 * on loopback, the auth server signing with the tests' master key, which
 * the program built as kCloudBinary trusts, so that it logs in there as it
 * would at the maker's cloud. */
#pragma once

#include "CloudPeers.h"
#include "SystemSupport.h"

#include <string>
#include <vector>

namespace systemtest {

struct StandInCloud {
    cloudtest::RouterPeer router;
    cloudtest::StandInPeer auth;

    bool Start(const std::vector<std::string> &routerArgs = {}, const std::vector<std::string> &authArgs = {})
    {
        if (!router.Start(routerArgs))
            return false;
        std::vector<std::string> args = {"--router-port", std::to_string(router.port), "--master-key", kTestMasterKey};
        args.insert(args.end(), authArgs.begin(), authArgs.end());
        return auth.Launch("auth_server.py", args, {"master", "control", "ready"});
    }

    /* The program's arguments that point it at this router. */
    std::vector<std::string> Args() const
    {
        return {"rp-router=127.0.0.1", "rp-router-port=" + std::to_string(router.port)};
    }

    /* The program's device id (as a uuid text), once it has handed the auth
     * server its public key; "" when it has not within ms. */
    std::string DeviceId(int ms = kPatienceMs)
    {
        if (!auth.WaitFor("setpublickey ", 1, ms))
            return "";
        const std::string line = auth.Lines("setpublickey ")[0];
        const size_t from = sizeof("setpublickey ") - 1;
        return line.substr(from, line.find(' ', from) - from);
    }

    /* Takes what the router and the auth server printed so far. A peer
     * whose output nobody reads stops once its pipe is full, and with it
     * all the traffic it carries: a test that sends more than a few
     * requests calls this while it waits. */
    void Drain()
    {
        router.Collect();
        auth.Collect();
    }

    /* True once the program holds an encrypted session with the auth
     * server (the server has answered one of its encrypted requests). */
    bool WaitForLogin(int ms = kPatienceMs) { return auth.WaitFor("encrypt ok ", 1, ms); }
};

}  // namespace systemtest
