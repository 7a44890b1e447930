/* The spot-price service "Spotprice" (off by default): while enabled it
 * subscribes to the price source (Spotprice.h) and keeps the device
 * "Spotprice" of model "spotprice", whose eleven output points carry the
 * current price, the minimum, maximum and mean of today, of the forward
 * window and of the month, and the price area.
 *
 * The device has the same id on every controller (the uuid made from the
 * MD5 of "spotprice-device") and stays in the device model across stops;
 * a start finds it again by that id. Points are published at most once
 * every 30 s; a figure of a window without prices, or one outside
 * -9000000..9000000, is never published, so a point keeps its last good
 * value. Single thread. */
#pragma once

#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct Service;
struct VirtualDevice;
struct VirtualManagerModel;
struct VirtualPoint;

extern const char *const SPOTPRICESERVICE_UUID;         /* "562a23a1-c255-4bc3-9736-7579831030db" */
constexpr const char *SPOTPRICESERVICE_MODEL = "spotprice";
constexpr const char *SPOTPRICESERVICE_DEVICE_SEED = "spotprice-device";
constexpr uint64_t SPOTPRICESERVICE_PUBLISH_MS = 30000;
constexpr double SPOTPRICESERVICE_PUBLISH_LIMIT = 9000000.0;

/* Point handles, in the order of the device's points. */
typedef enum SpotpricePoint {
    SpotpricePoint_Now = 0,
    SpotpricePoint_TodayMin,
    SpotpricePoint_TodayMax,
    SpotpricePoint_TodayAvg,
    SpotpricePoint_ForwardMin,
    SpotpricePoint_ForwardMax,
    SpotpricePoint_ForwardAvg,
    SpotpricePoint_MonthMin,
    SpotpricePoint_MonthMax,
    SpotpricePoint_MonthAvg,
    SpotpricePoint_Area,
    SpotpricePoint_Count
} SpotpricePoint;

typedef struct SpotpriceService {
    struct Service *service;
    struct VirtualManagerModel *model;
    struct VirtualDevice *device;           /* NULL until found or made, and after a stop */
    uint64_t nextPublish;                   /* monotonic ms */
    struct VirtualPoint *points[SpotpricePoint_Count];
    uint8_t subscribed;                     /* one subscription however often it starts */
} SpotpriceService;

/* NULL before SpotpriceService_Initialize and after SpotpriceService_Dispose. */
extern SpotpriceService *g_SpotpriceService;

/* 0 (also when it exists already); -1 no memory; -2 registration failed
 * (logged, the record freed). */
int SpotpriceService_Initialize(void);
/* Stops the service (unregistering it) and frees the record; the device
 * stays in the device model, its model without this record as context. */
void SpotpriceService_Dispose(void);

/* The service's callbacks (context: the record). Start: 0 (also when the
 * device could not be set up, logged); -1 no record; -2 subscribing
 * failed (logged). Work: 0. Stop: 0, -1 no record. */
int SpotpriceService_Start(void *context);
int SpotpriceService_Work(void *context, uint64_t now);
int SpotpriceService_Stop(void *context);

/* The model's handlers. Create: 0 (the device taken, its points made);
 * -1 null arguments. Get: a new {"description"}. Destroy: 0, the device
 * and the point handles forgotten. */
int SpotpriceService_DeviceCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                                  struct VirtualDevice *device);
json_t *SpotpriceService_DeviceGet(void *context);
int SpotpriceService_DeviceDestroy(void *context, const char *deviceId);

/* The device id text every controller uses; 0, -1 the hash failed. */
int SpotpriceService_DeviceId(char out[UUID_STRING_SIZE]);
