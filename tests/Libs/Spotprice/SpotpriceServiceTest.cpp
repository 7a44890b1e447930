/* The "Spotprice" service on a running device model: its device of the
 * fixed id with the eleven points, what it publishes and what it keeps
 * back, and a device and one subscription across stops and restarts. */
#include "SpotpriceTestSupport.h"

#include "../VirtualDevice/VirtualTestSupport.h"

#include "Libs/Services/Services.h"
#include "Libs/Spotprice/SpotpriceService.h"

#include <math.h>

namespace {

const char *const POINTS[] = {"now",         "today_min",   "today_max",   "today_avg", "forward_min", "forward_max",
                              "forward_avg", "month_min",   "month_max",   "month_avg", "area"};

/* The device id as `printf spotprice-device | md5sum` gives it, in uuid form. */
std::string OracleDeviceId()
{
    std::string hex = RunCommand("printf spotprice-device | md5sum").substr(0, 32);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

struct SpotpriceServiceTest : vmtest::ManagerTest {
    std::string fixtures;
    std::string id;
    Service *service = nullptr;

    void SetUp() override
    {
        vmtest::ManagerTest::SetUp();
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_VaruRori.timeZoneApplied = 1;
        g_VaruRori.config = json_pack("{s:i}", "area", 3);
        clock.SetWall(LocalMs("2025-10-20 09:10"));
        fixtures = dir.dir.File("fixtures");
        id = OracleDeviceId();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(SpotpriceService_Initialize(), 0);
        ASSERT_EQ(Services_Get(SPOTPRICESERVICE_UUID, &service), 0);
    }
    void TearDown() override
    {
        SpotpriceService_Dispose();
        Services_DisposeGlobal();
        while (g_Spotprice)
            Spotprice_DisposeGlobal(LinkedList_GetFirst(&g_Spotprice->subscribers));
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        g_VaruRori.timeZoneApplied = 0;
        unsetenv("TZ");
        tzset();
        vmtest::ManagerTest::TearDown();
    }

    VirtualDevice *Device()
    {
        VirtualDevice *device = nullptr;
        return VirtualManager_GetDeviceByID(id.c_str(), &device) == 0 ? device : nullptr;
    }
    std::string Value(const char *name)
    {
        VirtualPoint *point = nullptr;
        if (VirtualManager_GetPoint((id + "." + name).c_str(), &point) != 0)
            return "missing";
        return ComValue_ToString(&point->currentValue);
    }
    int SpotpriceDevices()
    {
        int n = 0;
        for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next)
            n += strcmp(((VirtualDevice *)node->data)->model->modelId, "spotprice") == 0;
        return n;
    }
    void Publish(uint64_t afterMs)
    {
        clock.Advance(afterMs);
        SpotpriceService_Work(g_SpotpriceService, clock.mono);
    }
    static std::string Float(float value)
    {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, value, 1);
        return ComValue_ToString(&v);
    }
};

} // namespace

TEST_F(SpotpriceServiceTest, ItsDeviceHasTheFixedIdAndElevenPointsAndPublishesOnlyFigures)
{
    EXPECT_EQ(service->enabled, 0);
    ASSERT_EQ(Service_Enable(service), 0);
    Service_Work(service);
    ASSERT_EQ(service->running, 1);
    VirtualDevice *device = Device();
    ASSERT_NE(device, nullptr) << id;
    EXPECT_STREQ(VirtualDevice_GetName(device), "Spotprice");
    ASSERT_EQ(device->points.count, 11);
    int i = 0;
    for (LinkedListNode *node = device->points.head; node; node = node->next, i++) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        SCOPED_TRACE(POINTS[i]);
        EXPECT_STREQ(point->name, POINTS[i]);
        EXPECT_EQ(point->direction, 1u);
        EXPECT_STREQ(point->unit, i < 10 ? "öre/kWh" : "");
        EXPECT_EQ(point->currentValue.type, i < 10 ? FLOAT : UI8);
    }
    json_t *description = device->model->get(device->model->context);
    EXPECT_EQ(vmtest::Text(description), "{\"description\":\"Spot price (öre/kWh)\"}");
    json_decref(description);

    /* Only yesterday has a price: today and forward are empty windows and
     * there is no current price, so only the month and the area show. */
    ASSERT_NE(g_Spotprice, nullptr);
    SpotpriceAnswers_Deliver("[{\"SEK_per_kWh\": 0.42, \"time_start\": \"2025-10-19T10:00:00+02:00\"}]");
    Spotprice_Update(g_Spotprice);
    g_Spotprice->area = 3;                   /* as its update task reads it from the configuration */
    Publish(1);
    for (const char *name : {"now", "today_min", "today_max", "today_avg", "forward_min", "forward_max", "forward_avg"})
        EXPECT_EQ(Value(name), "FLOAT(0.00)") << name;
    EXPECT_EQ(Value("month_min"), Float(42.0f));
    EXPECT_EQ(Value("month_avg"), Float(42.0f));
    EXPECT_EQ(Value("area"), "UI8(3)");

    /* Today's prices arrive: published with the next round, 30 s on. */
    SpotpriceAnswers_Write(fixtures, 3, {"2025-10-20"});
    SpotpriceAnswers_Deliver(ReadWholeFile(SpotpriceAnswers_DayFile(fixtures, 3, "2025-10-20")));
    Spotprice_Update(g_Spotprice);
    Publish(29999);
    EXPECT_EQ(Value("today_min"), "FLOAT(0.00)");
    Publish(1);
    const Spotprice *s = g_Spotprice;
    const std::pair<const char *, float> expected[] = {
        {"now", s->current},           {"today_min", s->today.minimum.price},     {"today_max", s->today.maximum.price},
        {"today_avg", s->today.mean},  {"forward_min", s->forward.minimum.price}, {"forward_max", s->forward.maximum.price},
        {"forward_avg", s->forward.mean}, {"month_min", s->month.minimum.price},  {"month_max", s->month.maximum.price},
        {"month_avg", s->month.mean}};
    for (auto [name, value] : expected) {
        EXPECT_TRUE(isfinite(value) && value > 0.0f) << name;
        EXPECT_EQ(Value(name), Float(value)) << name;
    }
}

TEST_F(SpotpriceServiceTest, RestartsKeepOneDeviceAndOneSubscription)
{
    ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
    ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
    ASSERT_NE(g_Spotprice, nullptr);
    EXPECT_EQ(g_Spotprice->subscribers.count, 1);
    ASSERT_EQ(SpotpriceService_Stop(g_SpotpriceService), 0);
    EXPECT_EQ(g_Spotprice, nullptr);         /* it was the only subscriber */
    ASSERT_NE(Device(), nullptr);            /* the device stays */
    ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
    EXPECT_EQ(g_Spotprice->subscribers.count, 1);
    EXPECT_EQ(SpotpriceDevices(), 1);
    EXPECT_EQ(Device()->points.count, 11);

    /* A new record after a dispose finds the same device again. */
    SpotpriceService_Dispose();
    EXPECT_EQ(g_Spotprice, nullptr);
    ASSERT_EQ(SpotpriceService_Initialize(), 0);
    ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
    EXPECT_EQ(SpotpriceDevices(), 1);
    EXPECT_EQ(Device()->points.count, 11);
    EXPECT_EQ(g_SpotpriceService->device, Device());

    EXPECT_EQ(SpotpriceService_Start(nullptr), -1);
    EXPECT_EQ(SpotpriceService_Stop(nullptr), -1);
    EXPECT_EQ(SpotpriceService_DeviceCreate(nullptr, g_SpotpriceService, nullptr, Device()), -1);
}

TEST_F(SpotpriceServiceTest, ADeviceTheModelDroppedIsNeverWrittenThroughItsOldHandles)
{
    ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
    SpotpriceAnswers_Write(fixtures, 3, {"2025-10-20"});
    SpotpriceAnswers_Deliver(ReadWholeFile(SpotpriceAnswers_DayFile(fixtures, 3, "2025-10-20")));
    Spotprice_Update(g_Spotprice);

    /* Dropped without asking its model (ASan sees a write through a freed
     * point), then made again as a load from its file would. */
    VirtualDevice *device = Device();
    ASSERT_EQ(VirtualManager_DestroyDevice(&device, 0), 0);
    Publish(1);
    EXPECT_EQ(g_SpotpriceService->device, nullptr);
    json_t *definition = vmtest::Json("{\"id\": \"" + id + "\", \"name\": \"Spotprice\", \"model\": \"spotprice\", "
                                      "\"data\": {}, \"values\": {}}");
    ASSERT_EQ(VirtualManager_CreateDevice("spotprice", definition, &device), 0);
    json_decref(definition);
    EXPECT_EQ(g_SpotpriceService->device, device);      /* the create handler took it */
    Publish(SPOTPRICESERVICE_PUBLISH_MS);
    EXPECT_EQ(Value("now"), Float(g_Spotprice->current));

    /* The model's destroy forgets the handles; the next round finds the
     * device again by its id. */
    EXPECT_EQ(device->model->destroy(device->model->context, id.c_str()), 0);
    EXPECT_EQ(g_SpotpriceService->points[SpotpricePoint_Now], nullptr);
    Publish(SPOTPRICESERVICE_PUBLISH_MS);
    EXPECT_EQ(g_SpotpriceService->device, device);
    EXPECT_NE(g_SpotpriceService->points[SpotpricePoint_Now], nullptr);

    /* Disposed, the record is no longer the model's context. */
    VirtualManagerModel *model = device->model;
    SpotpriceService_Dispose();
    EXPECT_EQ(model->context, nullptr);
    EXPECT_EQ(model->create(model, model->context, nullptr, device), -1);
}
