/* What the notification tests share: the report tests' fixture, every
 * "SendNotificationEx" the auth client is asked for (captured, with a
 * stand-in client so that one exists), and the python reading of a
 * rendered body. */
#pragma once

#include "ReportTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Notification/NotificationDefinition.h"

#include <string>
#include <vector>

namespace notificationtest {

using namespace reporttest;

struct Sent {
    std::string recipient, title, body;
};

extern std::vector<Sent> g_Sent;
extern std::string g_FailFor;      /* a recipient whose send fails with -2 */

const char *const kAlice = "a11ce000-0000-4000-8000-000000000001";
const char *const kBob = "b0b00000-0000-4000-8000-000000000002";
const char *const kNotificationId = "70f1ca71-0000-4000-8000-0000000000aa";

/* The python reading of a body against the output it shows: its lines,
 * the last "ok" when the table is what the output says. */
inline std::vector<std::string> ReadTable(const std::string &body, const std::string &output)
{
    WriteWholeFile("body.html", body);
    WriteWholeFile("output.json", output);
    return SplitLines(RunCommand(std::string("python3 ") + VEXA_SOURCE_DIR + "/tests/peers/html_table.py body.html "
                                 "output.json"));
}

struct NotificationFixture : ReportFixture {
    Auth_Client stand{};
    std::vector<NotificationDefinition *> notifications;

    void SetUp() override
    {
        ReportFixture::SetUp();
        g_Sent.clear();
        g_FailFor.clear();
        g_AuthClient = &stand;
        ASSERT_GE(Folder_Create("notifications"), 0);
    }
    void TearDown() override
    {
        for (NotificationDefinition *n : notifications)
            NotificationDefinition_DisposePtr(&n);
        notifications.clear();
        g_AuthClient = nullptr;
        ReportFixture::TearDown();
    }
    NotificationDefinition *Notification(const std::string &extra, int *code = nullptr)
    {
        json_t *document = vmtest::Json("{\"id\": \"" + std::string(kNotificationId) + "\"" +
                                        (extra.empty() ? "" : ", " + extra) + "}");
        NotificationDefinition *n = nullptr;
        int result = NotificationDefinition_InitializePtr(document, &n);
        json_decref(document);
        if (code)
            *code = result;
        if (result == 0)
            notifications.push_back(n);
        return n;
    }
};

} // namespace notificationtest
