/* The core's start-up against the stand-in cloud router and auth server on
 * loopback: the router named by the arguments is dialled, the first
 * heartbeat is answered and the central data it asks for is uploaded, the
 * auth session comes up encrypted, and the core and home sessions exist on
 * the cloud client. The core's own passes run on the test clock. */
#include "CloudAppFixture.h"

#include "Libs/Auth/Auth_Client.h"

namespace {

class CoreCloudTest : public CloudAppTest {};

TEST_F(CoreCloudTest, StartsConnectedWithItsHeartbeatAnsweredAndTheAuthSessionEncrypted)
{
    Boot();
    ASSERT_NE(g_CloudClient, nullptr);
    EXPECT_EQ(std::string(g_CloudClient->tcp.host.text), "127.0.0.1");
    EXPECT_EQ(g_CloudClient->tcp.port, router.port);
    ASSERT_NE(g_VaruRori.coreSession, nullptr);
    EXPECT_NE(g_VaruRori.coreSession->session, nullptr);
    ASSERT_NE(g_VaruRori.homeNetwork, nullptr);
    EXPECT_NE(g_VaruRori.homeSession, nullptr);
    EXPECT_EQ(g_VaruRori.homeNetwork->device->answersDeviceRequests, 0) << "the home device leaves Discover and Sign";

    ASSERT_TRUE(RunUntil([] { return g_CloudClient->lastReplyAt != 0; }, 20000)) << "no heartbeat answered";
    ASSERT_TRUE(router.WaitFor("connect ", 1));
    ASSERT_TRUE(router.WaitFor("heartbeat ", 1));
    ASSERT_TRUE(RunUntil([] { return VaruRori_AuthSessionUp() == 1; }, 60000)) << "no encrypted auth session";
    ASSERT_TRUE(RunUntil([&] { return router.Lines("data ").size() >= 1; }, 20000)) << "central data not uploaded";
    const std::string data = router.Lines("data ")[0];
    EXPECT_NE(data.find("\"software\": 132389"), std::string::npos) << data;
    EXPECT_NE(data.find(" ok "), std::string::npos) << data;
    EXPECT_EQ(router.Lines("connect ").size(), 2u) << "the controller and the auth server, no reconnect";
    EXPECT_FALSE(log.Contains("VaruRori_HomeNetwork_Join"));
}

/* A network id equal to the device id is the home network already: it is
 * not joined a second time, and the warning is written once. */
TEST_F(CoreCloudTest, AProvisionedNetworkEqualToTheDeviceIdIsNotJoinedTwice)
{
    Write("config.json", std::string("{\"network\": \"UUID(") + kDeviceId + ")\"}");
    Boot();
    ASSERT_NE(g_VaruRori.coreSession, nullptr);
    EXPECT_EQ(g_VaruRori.homeNetwork, nullptr);
    EXPECT_EQ(g_VaruRori.homeSession, nullptr);
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "VaruRori",
                        "Home network: the provisioned network id equals the device id \u2014 not joined twice"),
              1);
    EXPECT_FALSE(log.Contains("VaruRori_HomeNetwork_Join"));
}

} // namespace
