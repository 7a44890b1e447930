/* Who receives alerts, and what the core tells the cloud about itself. */
#include "AppFixture.h"

#include "OwnerFake.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/OwnerTrust/OwnerTrust.h"

#include <string.h>

TEST_F(AppTest, AlertMailsAreTheSharesThenTheOwnerOnce)
{
    g_Owners = OwnerFake();
    struct Case {
        const char *shares, *owner;
        size_t size;
        int result;
        const char *list;
    } cases[] = {
        {"a@x.se;b@x.se", "B@X.se", 64, 2, "a@x.se;b@x.se"},
        {"a@x.se;b@x.se", "c@x.se", 64, 3, "a@x.se;b@x.se;c@x.se"},
        {"a@x.se; b@x.se", "b@x.se", 64, 2, "a@x.se; b@x.se"},
        {"a@x.se;b@x.se.org", "b@x.se", 64, 3, "a@x.se;b@x.se.org;b@x.se"},
        {"", "c@x.se", 64, 1, "c@x.se"},
        {"a@x.se", "", 64, 1, "a@x.se"},
        {"", "", 64, 0, ""},
        {"a@x.se;b@x.se", "c@x.se", 20, -2, ""},
        {"a@x.se", "", 7, 1, "a@x.se"},
        {"a@x.se", "", 6, -2, ""},
    };
    for (const Case &c : cases) {
        g_Owners.state = 2;
        g_Owners.shares = c.shares;
        g_Owners.ownerMail = c.owner;
        char out[128];
        // The filler bytes show that the function terminates the text itself, and writes an empty
        // string on -2.
        memset(out, 'z', sizeof(out));
        EXPECT_EQ(c.result, VaruRori_GetAlertMailList(out, c.size)) << c.shares << " + " << c.owner;
        EXPECT_STREQ(c.list, out) << c.shares << " + " << c.owner;
    }
    g_Owners.state = 1;
    g_Owners.shares = "";
    g_Owners.ownerMail = "c@x.se";
    char out[8];
    EXPECT_EQ(0, VaruRori_GetAlertMailList(out, sizeof(out))) << "an owner not yet verified gets no alerts";
    EXPECT_EQ(-1, VaruRori_GetAlertMailList(nullptr, 8));
    EXPECT_EQ(-1, VaruRori_GetAlertMailList(out, 0));
}

TEST_F(AppTest, TheCentralDataDescribesTheController)
{
    Boot();
    g_Owners = OwnerFake();
    g_Owners.shares = "a@x.se";
    json_t *document = json_pack("{s:s, s:{s:f}}", "kept", "yes", "location", "lat", 1.0);
    VaruRori_FillCentralData(document);
    EXPECT_STREQ("yes", json_string_value(json_object_get(document, "kept")));
    EXPECT_STREQ(ComValue_ToString(&g_VaruRori.networkId), json_string_value(json_object_get(document, "network")));
    EXPECT_STREQ("RZB01", json_string_value(json_object_get(document, "name")));
    EXPECT_EQ(1.0, json_real_value(json_object_get(json_object_get(document, "location"), "lat")))
        << "a null location leaves the key as it was";
    EXPECT_STREQ("a@x.se", json_string_value(json_object_get(document, "mail")));
    EXPECT_EQ(132389, json_integer_value(json_object_get(document, "software")));
    EXPECT_EQ(0, json_integer_value(json_object_get(document, "publicIP")));
    json_t *ips = json_object_get(document, "localIPs");
    // The key may be absent, so the loopback check runs only when a list was written.
    if (ips) {
        EXPECT_EQ(std::string::npos, std::string(json_string_value(ips)).find("127.0.0.1")) << "never the loopback";
    }
    json_decref(document);
}
