/* The core on the test clock against the stand-in cloud router and auth
 * server on loopback: both started, the auth server's master record
 * installed as the built-in root, and the arguments pointing the core at
 * the router. */
#pragma once

#include "AppFixture.h"

#include "../Libs/Encryption/KeyOracle.h"
#include "../Libs/wCom/Client/CloudRouterPeer.h"

#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Daemon/Args.h"

#include <poll.h>

class CloudAppTest : public AppTest {
protected:
    cloudtest::RouterPeer router;
    cloudtest::StandInPeer server;
    Bytes master;   /* held by reference while installed */

    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(router.Start());
        ASSERT_TRUE(server.Launch("auth_server.py", {"--router-port", std::to_string(router.port)},
                                  {"master", "control", "ready"}));
        master = FromHex(server.start["master"]);
        ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
        Args_Dispose();
        Args_Add("rp-router", "127.0.0.1");
        Args_Add("rp-router-port", std::to_string(router.port).c_str());
    }

    void TearDown() override
    {
        AppTest::TearDown();
        ComPublicKey_SetMasterRecord(NULL, 0);
        Args_Dispose();
    }

    /* Core passes, 10 ms of test time each with a moment of real time for
     * the peers, until done() or `ms` of test time. */
    template <typename Done> bool RunUntil(Done done, uint64_t ms)
    {
        uint64_t end = clock.mono + ms;
        while (!done() && clock.mono < end) {
            int fd = g_CloudClient && g_CloudClient->tcp.socket ? g_CloudClient->tcp.socket->fd : -1;
            if (fd >= 0) {
                struct pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, 2);
            }
            VaruRori_Work();
            clock.Advance(10);
        }
        return done();
    }
};
