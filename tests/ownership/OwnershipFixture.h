/* What the end-to-end ownership tests share: the core started against the
 * stand-in cloud router and auth server on loopback, the controller's
 * ownership module registered as the controller's start does it, passes on
 * the test clock, and requests signed as an app signs them. */
#pragma once

#include "../app/AppFixture.h"

#include "../Libs/Encryption/KeyOracle.h"
#include "../Libs/wCom/Client/CloudRouterPeer.h"

#include "ControllerModule.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Daemon/Args.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSessionSecurity.h"

#include <poll.h>

class OwnershipTest : public AppTest {
protected:
    cloudtest::RouterPeer router;
    cloudtest::StandInPeer server;
    Bytes master;   /* held by reference while installed */
    TempDir scratch;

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
        OwnerTrust_EnrollSession_Close();
        OwnerTrust_Passcode_DisarmSessionVerifier();
        AppTest::TearDown();
        OwnerTrust_Module_ResetForTest();
        ComPublicKey_SetMasterRecord(NULL, 0);
        Args_Dispose();
    }

    /* One start as the controller's own start does it: the core, then the
     * controller's ownership module. */
    void Start()
    {
        OwnerTrust_Module_ResetForTest();
        Boot();
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, ControllerModule_Register());
        testing::internal::GetCapturedStdout();
    }

    /* Core passes with the enrolment session's step, 10 ms of test time
     * each with a moment of real time for the peers. */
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
            OwnerTrust_EnrollSession_Work(clock.mono);
            clock.Advance(10);
        }
        return done();
    }

    bool AuthUp() { return RunUntil([] { return VaruRori_AuthSessionUp() == 1; }, 60000); }

    /* The packed device id. */
    static std::string DeviceIdHex()
    {
        uint8_t packed[COMID_PACKED_SIZE];
        ComID_Pack(&g_VaruRori.deviceId, packed);
        return Hex(packed, sizeof packed);
    }

    /* A request body as the session layer receives it, signed with the key
     * in pem: signer, signature length (0 for 256), signature over the
     * payload, payload; then checked as the session layer checks it.
     * tamper changes the payload after signing. */
    void Sign(ComMessage *message, const char *signer, const std::string &pem, const Bytes &payload,
              bool tamper = false)
    {
        OracleKey key;
        key.pem = pem;
        const Bytes signature = Oracle_Sign(scratch, key, payload);
        ASSERT_EQ(256u, signature.size());
        uuid id;
        ASSERT_EQ(0, uuid_Parse(&id, signer));
        Buffer_AddBuffer(&message->body, id.data, 16);
        Buffer_AddUInt8(&message->body, 0);
        Buffer_AddBuffer(&message->body, signature.data(), (uint32_t)signature.size());
        Bytes sent = payload;
        if (tamper)
            sent[sent.size() / 2] ^= 1;
        Buffer_AddBuffer(&message->body, sent.data(), (uint32_t)sent.size());
        message->cryptography.RSA_Signed = 1;
        ASSERT_EQ(0, wComSession_VerifySignature(message, 0));
    }
};
