/*
 * Drives the notification engine through its message handler and checks that its list of
 * definitions, the files under notifications/ and the points on its virtual device stay in step.
 * Requests go in as JSON and come back as one string of result and reply, while the device's
 * points are looked up by name to see what each request did to them. The engine pointer is shared
 * by the fixture's helpers, so a test has to initialize it before using them. A second test
 * disposes the engine and calls the model's handlers without it, then starts it again.
 */
#include "NotificationTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Notification/NotificationEngine.h"

#include <sys/stat.h>

using namespace notificationtest;

namespace {

bool Exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

struct NotificationEngineTest : NotificationFixture {
    NotificationEngine *engine = nullptr;

    void TearDown() override
    {
        // Runs before the base TearDown, so the engine goes while the fixture around it still
        // stands.
        NotificationEngine_Dispose(&engine);
        NotificationFixture::TearDown();
    }
    // The definition still belongs to the engine's list; an update or delete may replace it, so
    // tests fetch it anew each time.
    NotificationDefinition *At(int index)
    {
        return (NotificationDefinition *)LinkedList_Get(&engine->definitions, index);
    }
    // Null stands for a missing device as well as an unknown name, which lets the same call check
    // that points exist and that they are gone.
    VirtualPoint *DevicePoint(const std::string &name)
    {
        VirtualPoint *point = nullptr;
        if (!engine->device || VirtualDevice_GetPoint(engine->device, name.c_str(), &point) != 0)
            return nullptr;
        return point;
    }
    // Gives the handler's result, a blank and the reply, such as "0 {...}". The request and the
    // reply are both released here.
    std::string Ask(const char *method, const std::string &body)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, method, 0);
        json_t *request = vmtest::Json(body);
        json_t *reply = nullptr;
        int result = NotificationEngine_HandleMessage(engine, &message, request, &reply);
        std::string out = std::to_string(result) + " " + vmtest::Text(reply);
        json_decref(reply);
        json_decref(request);
        return out;
    }
};

/* Requests, the three points with their types, the status they show after
 * a send, an update starting the send state anew, and a delete leaving
 * nothing behind. */
TEST_F(NotificationEngineTest, RequestsPointsAndDelete)
{
    ASSERT_EQ(NotificationEngine_Initialize(&engine), 0);
    std::string id = kNotificationId;
    // The cases build on each other: the second creates the notification that the third finds
    // taken and the last one lists. A refused request still returns 0; the failure is told by "ok"
    // and "error" in the reply.
    struct Case {
        const char *method;
        std::string body;
        std::string answer;
    } cases[] = {
        {"create", "{\"interval\": 0}", "0 {\"error\":\"Failed to initialize notification\",\"ok\":false}"},
        {"create", "{\"id\": \"" + id + "\", \"name\": \"Bill\", \"recipients\": [\"" + kAlice + "\"]}",
         "0 {\"id\":\"" + id + "\",\"ok\":true}"},
        {"create", "{\"id\": \"" + id + "\"}",
         "0 {\"error\":\"A notification with this id already exists\",\"ok\":false}"},
        {"get", "{\"id\": \"" + std::string(kOther) + "\"}", "0 {\"error\":\"Notification not found\",\"ok\":false}"},
        {"list", "{}", "0 [{\"enabled\":true,\"id\":\"" + id +
                           "\",\"interval\":\"monthly\",\"lastSent\":0,\"lastStatus\":0,\"name\":\"Bill\","
                           "\"recipients\":1}]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ask(c.method, c.body), c.answer) << c.method << " " << c.body;
    // The points are named after the notification's name, not its id.
    std::string prefix = "notifications/Bill/";
    VirtualPoint *trigger = DevicePoint(prefix + "trigger");
    VirtualPoint *sent = DevicePoint(prefix + "lastSent");
    VirtualPoint *status = DevicePoint(prefix + "lastStatus");
    ASSERT_NE(trigger, nullptr);
    ASSERT_NE(sent, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(vmtest::Str(trigger->currentValue), "BOOL(False)");
    EXPECT_EQ(trigger->direction, 0u);
    EXPECT_EQ(sent->currentValue.type, UI64);
    EXPECT_EQ(sent->direction, 1u);
    EXPECT_EQ(vmtest::Str(status->currentValue), "I32(0)");

    // Makes the delivery to the only recipient fail, so the send ends with -3. The time is
    // recorded all the same, in the definition, the "get" reply and the point.
    g_FailFor = kAlice;
    EXPECT_EQ(NotificationDefinition_Send(At(0)), -3);
    // Cuts off the leading "0 " to leave the JSON.
    json_t *got = vmtest::Json(Ask("get", "{\"id\": \"" + id + "\"}").substr(2));
    EXPECT_EQ(json_integer_value(json_object_get(got, "lastStatus")), -3);
    EXPECT_EQ((uint64_t)json_integer_value(json_object_get(got, "lastSent")), clock.wall);
    EXPECT_EQ(ComValue_ToUInt64(&sent->currentValue), clock.wall);
    EXPECT_EQ(vmtest::Str(status->currentValue), "I32(-3)");
    json_decref(got);

    EXPECT_EQ(Ask("update", "{\"id\": \"" + id + "\", \"title\": \"T\"}"), "0 {\"message\":\"Updated\",\"ok\":true}");
    EXPECT_EQ(At(0)->lastSent, 0u) << "an update starts the send state anew";
    EXPECT_STREQ(At(0)->title, "T");
    // Compares with the pointer taken before the update, so the points must have been kept and not
    // made again under the same name.
    EXPECT_EQ(At(0)->lastStatusPoint, status) << "the same name keeps the points";

    EXPECT_EQ(Ask("delete", "{\"id\": \"" + id + "\"}"), "0 {\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_EQ(engine->definitions.count, 0);
    // A created notification is stored under its id, so this is the file that delete has to
    // remove.
    EXPECT_FALSE(Exists("notifications/" + id + ".json"));
    EXPECT_EQ(DevicePoint(prefix + "trigger"), nullptr);
    EXPECT_EQ(DevicePoint(prefix + "lastSent"), nullptr);
    EXPECT_EQ(DevicePoint(prefix + "lastStatus"), nullptr);
}

TEST_F(NotificationEngineTest, AfterDisposalTheModelHandlersFindNoEngine)
{
    // The file name differs from the id inside, so loading may not depend on the two matching.
    WriteWholeFile("notifications/a.json", "{\"id\": \"" + std::string(kNotificationId) + "\", \"name\": \"Bill\"}");
    ASSERT_EQ(NotificationEngine_Initialize(&engine), 0);
    ASSERT_EQ(engine->definitions.count, 1);
    // Kept aside because disposal takes the engine pointer, while the model and the device are
    // still used afterwards.
    VirtualManagerModel *model = engine->model;
    VirtualDevice *device = engine->device;
    // The id is derived from a fixed text, so it is the same at every start.
    EXPECT_EQ(device->id.text, Md5Uuid("notifications-device"));
    NotificationEngine_Dispose(&engine);
    EXPECT_EQ(model->context, nullptr);
    // With a null context the handlers must not reach for an engine: create fails with -1, destroy
    // reports 0 and get returns null.
    EXPECT_EQ(model->create(model, model->context, nullptr, device), -1);
    EXPECT_EQ(model->destroy(model->context, device->id.text), 0);
    EXPECT_EQ(model->get(model->context), nullptr);
    ASSERT_EQ(NotificationEngine_Initialize(&engine), 0);
    // After the restart the definition loaded from the file has to hold the very point that the
    // device finds by name.
    EXPECT_EQ(At(0)->triggerPoint, DevicePoint("notifications/Bill/trigger"));
}

} // namespace
