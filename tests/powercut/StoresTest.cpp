/* Every store that holds what a user set or measured, through a power cut
 * at every instant of its saves and through random kills of a saving
 * process. One row per store: how it is set up, how one save is made and
 * how the controller loads it at start; a new store plugs in with one row. */
#include "PowerCut.h"
#include "TestSupport.h"

#include "Libs/Alarms/Alarms.h"
#include "Libs/Bundles/Bundles.h"
#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/Hardware/HardwareImage.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/Logics.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wScheduleV2/wScheduleV2.h"
#include "Libs/File/File.h"
#include "VaruRori.h"
#include "VexaController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Puts the rows of STORES through PowerCut_Run and PowerCut_Kill, in a new temporary folder per
// test. A row's callbacks turn a version number into the store's own format and back: Begin
// prepares the store, Save makes one save that carries the version, End releases what is open, and
// Load opens the store again from its files. Load answers with the version found, 0 for nothing
// saved yet and -1 for damage. Paths are relative or built from getcwd, so the callbacks act on
// the current folder.
void PrintTo(const PowerCutStore &store, std::ostream *out)
{
    *out << store.name;
}

namespace {

const char *const STORE_UUID = "5d0c7f3e-2b1a-4c8d-9e6f-0a1b2c3d4e5f";

/* The version a store's JSON holds under "v"; 0 without one. */
int Json_Version(json_t *document)
{
    json_t *version = json_object_get(document, "v");
    // A "v" of another type is damage, not absence: {"v": "3"} gives -1 while {} gives 0. A null
    // document gives 0 as well, since Jansson's lookup in null finds nothing.
    return version ? (json_is_integer(version) ? (int)json_integer_value(version) : -1) : 0;
}

int Nothing_Begin(void *)
{
    return 0;
}

void Nothing_End(void *)
{
}

/* ---- config.json ---- */

void Config_Forget(void)
{
    // The document is shared by the whole process. With it released and the pointer null, a load
    // cannot be answered from what a save left in memory, and a second call does nothing.
    json_decref(g_VaruRori.config);
    g_VaruRori.config = nullptr;
}

/* The controller's own first document, as a card holds it. */
int Config_Begin(void *)
{
    Config_Forget();
    json_t *document = nullptr;
    VaruRori_ReadConfig(&document);
    json_decref(document);
    // After the release the pointer is only compared with null, never followed.
    return document ? 0 : -1;
}

int Config_Save(void *, int version)
{
    json_t *change = json_pack("{s:i}", "v", version);
    int result = VaruRori_UpdateConfig(change);
    json_decref(change);
    return result;
}

void Config_End(void *)
{
    Config_Forget();
}

int Config_Load(void *)
{
    // Forgotten before the read, so that the version comes from the files, and again after it, so
    // that the next save does not start from this load's document.
    Config_Forget();
    json_t *document = nullptr;
    VaruRori_ReadConfig(&document);
    int version = Json_Version(document);
    json_decref(document);
    Config_Forget();
    return version;
}

/* ---- the owner store, under the platform root ---- */

int Owner_Begin(void *)
{
    char here[1024];
    // The store's root becomes the current folder, which puts its files under etc/vexa there.
    // TearDown removes the variable again.
    if (!getcwd(here, sizeof(here)) || setenv("VEXA_ROOT", here, 1) != 0)
        return -1;
    // This result is not looked at: if "etc" is neither made nor there already, the next mkdir
    // fails and reports it.
    mkdir("etc", 0755);
    return mkdir("etc/vexa", 0700);
}

int Owner_Save(void *, int version)
{
    OwnerTrustStoreRecord record;
    OwnerTrust_Store_RecordDefault(&record);
    record.sequence = (uint64_t)version;
    // The version travels in the first bytes of moduleState, and Owner_Load copies the same bytes
    // back. The sequence number follows it but is not what the load judges by.
    memcpy(record.moduleState, &version, sizeof(version));
    return OwnerTrust_Store_Save(&record);
}

int Owner_Load(void *)
{
    char here[1024];
    // Set again rather than taken over from Owner_Begin, so that the root follows the folder this
    // load runs in.
    if (!getcwd(here, sizeof(here)) || setenv("VEXA_ROOT", here, 1) != 0)
        return -1;
    OwnerTrustStoreRecord record;
    uint8_t *buffer = nullptr;
    int loaded = OwnerTrust_Store_Load(&record, &buffer);
    // A result of 0 brings a record and 1 counts as nothing saved yet; any other result leaves the
    // -1 standing.
    int version = -1;
    if (loaded == 0)
        memcpy(&version, record.moduleState, sizeof(version));
    else if (loaded == 1)
        version = 0;
    // Released on all three outcomes, and only after the version has been copied out of the
    // record.
    OwnerTrust_Store_DisposeBuffer(&buffer);
    return version;
}

/* ---- a device file and its pending data ---- */

struct DeviceStore {
    // Lives beside the device because VirtualDevice_Initialize is handed its address; the two are
    // set up together in Device_Open.
    VirtualManagerModel model;
    VirtualDevice device;
    int pending;        /* the row saves the pending data, not the device file */
};

json_t *Device_Definition(void)
{
    return json_pack("{s:s, s:s, s:s}", "id", STORE_UUID, "type", "device", "model", "powercut");
}

/* As the manager starts a device: its definition, then its file. */
int Device_Open(DeviceStore *store)
{
    store->model = VirtualManagerModel();
    // The texts are literals behind a cast, so nothing may write to or free them through the
    // model. The model id is the same "powercut" that Device_Definition names.
    store->model.modelId = (char *)"powercut";
    store->model.category = (char *)"device";
    json_t *definition = Device_Definition();
    int result = VirtualDevice_Initialize(&store->device, &store->model, definition);
    // The reference from json_pack is given up here whether or not the device could be
    // initialized.
    json_decref(definition);
    return result;
}

int Device_Begin(void *context)
{
    mkdir(VIRTUALMANAGER_FOLDER, 0755);
    return Device_Open((DeviceStore *)context);
}

int Device_Save(void *context, int version)
{
    DeviceStore *store = (DeviceStore *)context;
    json_t *content = json_pack("{s:i}", "v", version);
    // Both kinds of save write the same {"v": n}; the flag picks where it goes. Device_Load
    // branches on the same flag, so the two must change together.
    int result = store->pending ? VirtualDevice_SetData(&store->device, content)
                                : VirtualDevice_SetBindings(&store->device, content);
    json_decref(content);
    return result;
}

void Device_End(void *context)
{
    VirtualDevice_Dispose(&((DeviceStore *)context)->device);
}

int Device_Load(void *context)
{
    DeviceStore *store = (DeviceStore *)context;
    if (Device_Open(store) != 0) {
        // A device that failed to open is disposed too, so VirtualDevice_Dispose has to cope with
        // what a failed initialization leaves.
        VirtualDevice_Dispose(&store->device);
        return -1;
    }
    int version;
    if (store->pending) {
        json_t *data = VirtualDevice_GetData(&store->device);
        // Pending data counts only while "commited" is present and false. With the key true or
        // absent the answer is 0, as if nothing had been saved. The spelling is the key's own and
        // must stay.
        version = json_is_false(json_object_get(data, "commited")) ? Json_Version(data) : 0;
        json_decref(data);
    } else {
        // The bindings are read in place and not released here, unlike the data above, so they
        // must be read before the device is disposed.
        version = Json_Version(VirtualDevice_GetBindings(&store->device));
    }
    VirtualDevice_Dispose(&store->device);
    return version;
}

/* ---- a definition document (metrics, reports, notifications) ---- */

int Definition_Create(json_t *document, void **out)
{
    *out = json_incref(document);
    // The engine's object is the document itself with one more reference, which lets
    // Definition_Load read "v" straight from a list node.
    return 0;
}

void Definition_Dispose(void **definition)
{
    // Gives back the reference Definition_Create took.
    json_decref((json_t *)*definition);
    *definition = nullptr;
}

DefinitionEngineKind Definition_Kind(void)
{
    // Starts from an empty kind, so that a field not set below holds its default. The folder must
    // stay the one that Definition_Begin makes and Definition_Save writes to.
    DefinitionEngineKind kind = DefinitionEngineKind();
    kind.tag = "PowerCut";
    kind.folder = "metrics";
    kind.noun = "metric";
    kind.nounTitle = "Metric";
    kind.modelId = "metrics";
    kind.pointCount = 1;
    kind.Create = Definition_Create;
    kind.Dispose = Definition_Dispose;
    return kind;
}

int Definition_Begin(void *)
{
    return mkdir("metrics", 0755);
}

int Definition_Save(void *, int version)
{
    uuid id;
    uuid_Parse(&id, STORE_UUID);
    // Each version is saved under the same id, so a later save replaces the document instead of
    // adding a second one.
    json_t *document = json_pack("{s:s, s:i}", "id", STORE_UUID, "v", version);
    int result = DefinitionEngine_SaveDocument("metrics", &id, document);
    json_decref(document);
    return result;
}

int Definition_Load(void *)
{
    DefinitionEngineKind kind = Definition_Kind();
    DefinitionEngine *engine = nullptr;
    if (DefinitionEngine_Initialize(&kind, &engine) != 0)
        return -1;
    int count = engine->definitions.count;
    // No definition means nothing saved yet, and one is asked for its version. Two or more give
    // -1, because the saves use a single id. The version is read before the engine is disposed.
    int version = count == 0 ? 0 : count == 1 ? Json_Version((json_t *)engine->definitions.head->data) : -1;
    DefinitionEngine_Dispose(&engine);
    return version;
}

/* ---- a schedule ---- */

struct ScheduleStore {
    wScheduleV2 *schedule;
};

int Schedule_Begin(void *context)
{
    mkdir(WSCHEDULEV2_FOLDER, 0755);
    return wScheduleV2_Initialize(nullptr, STORE_UUID, "s", nullptr, &((ScheduleStore *)context)->schedule);
}

int Schedule_Save(void *context, int version)
{
    wScheduleV2 *schedule = ((ScheduleStore *)context)->schedule;
    std::string name = "v" + std::to_string(version);
    // The schedule's name carries the version. It is freed with WAllocator_Free, so its
    // replacement must come from the same allocator. The copy is made before the old name goes, so
    // a failed allocation leaves the schedule as it was.
    char *copy = (char *)WAllocator_Alloc(name.size() + 1);
    if (!copy)
        return -1;
    memcpy(copy, name.c_str(), name.size() + 1);
    WAllocator_Free(schedule->name);
    schedule->name = copy;
    return wScheduleV2_Save(schedule);
}

void Schedule_End(void *context)
{
    wScheduleV2_Dispose(((ScheduleStore *)context)->schedule);
}

int Schedule_Load(void *)
{
    wScheduleV2 *schedule = nullptr;
    if (wScheduleV2_Initialize(nullptr, STORE_UUID, "s", nullptr, &schedule) != 0)
        return -1;
    // "v12" gives 12. A name without the leading 'v' gives 0, nothing saved yet.
    int version = schedule->name[0] == 'v' ? atoi(schedule->name + 1) : 0;
    wScheduleV2_Dispose(schedule);
    return version;
}

/* ---- an alarm definition ---- */

const char *const ALARM_ID = "pump";

int Alarm_Start(void)
{
    // The static makes the worker start once per process and keeps its result, so a failed start
    // fails every later call as well. The alarm registry is initialized on each call and needs an
    // Alarms_Dispose to match.
    static int worker = StateMachineWorker_Initialize();
    return worker == 0 && Alarms_Initialize() == 0 ? 0 : -1;
}

int Alarm_Begin(void *)
{
    mkdir(ALARMS_FOLDER, 0755);
    if (Alarm_Start() != 0)
        return -1;
    json_t *document = json_pack("{s:s, s:s}", "id", ALARM_ID, "title", "Pump");
    int result = Alarms_CreateDefinition(document);
    json_decref(document);
    return result;
}

/* What a signing or a client's "write" leaves: a changed definition, saved
 * by the registry. */
int Alarm_Save(void *, int version)
{
    AlarmDefinition *definition = Alarms_Find(ALARM_ID);
    if (!definition)
        return -1;
    // The version goes into the counter, which Alarm_Load gets back from Alarms_GetStatus. The
    // dirty flag must be set with it, as the save is asked for dirty definitions only.
    definition->counter = (uint32_t)version;
    definition->dirty = 1;
    Alarms_SaveDirtyDefinitions();
    // A flag that is still set after the save means the definition did not reach its file, and is
    // reported as a failed save.
    return definition->dirty ? -1 : 0;
}

void Alarm_End(void *)
{
    Alarms_Dispose();
}

int Alarm_Load(void *)
{
    if (Alarm_Start() != 0)
        return -1;
    uint32_t counter = 0;
    int found = Alarms_GetStatus(ALARM_ID, nullptr, nullptr, nullptr, &counter);
    Alarms_Dispose();
    // An alarm that is not found counts as version 0, not as damage. The counter was copied out
    // before the registry was disposed.
    return found == 0 ? (int)counter : 0;
}

/* ---- a logic block's storage ---- */

struct BlockStore {
    Logics owner;
    Logic logic;
};

void Block_Open(BlockStore *store)
{
    store->owner = Logics();
    // Only the folder is filled in, with the name Block_Begin creates; the rest of the owner keeps
    // its defaults.
    store->owner.folder.text = (char *)"storage";
    store->logic = Logic();
    // The logic points into the same BlockStore, so a store that is copied or moved after this
    // would still refer to the old owner.
    store->logic.owner = &store->owner;
}

int Block_Begin(void *context)
{
    Block_Open((BlockStore *)context);
    return mkdir("storage", 0755);
}

int Block_Save(void *context, int version)
{
    BlockStore *store = (BlockStore *)context;
    json_t *document = json_pack("{s:i}", "v", version);
    int result = Logic_SetBlockStorage(&store->logic, STORE_UUID, document);
    json_decref(document);
    return result;
}

int Block_Load(void *context)
{
    BlockStore *store = (BlockStore *)context;
    Block_Open(store);
    json_t *document = Logic_GetBlockStorage(&store->logic, STORE_UUID);
    // With no document this gives 0, so a block without storage counts as not yet saved.
    int version = Json_Version(document);
    json_decref(document);
    return version;
}

/* ---- the bundles' order ---- */

constexpr int ORDER_BUNDLES = 64;     /* more than a kill round ever saves */

/* Bundles installed as b0 .. b63; the order file of version v puts bv first. */
void Order_Install(Bundle *bundles, char ids[][8])
{
    Bundles *store = Bundles_GetStore();
    for (int b = 0; b < ORDER_BUNDLES; b++) {
        snprintf(ids[b], 8, "b%d", b);
        bundles[b] = Bundle();
        // Id and name share one buffer of the caller, so neither may be freed through the bundle.
        // The longest, "b63", takes 4 of the 8 bytes.
        bundles[b].id = bundles[b].name = ids[b];
        bundles[b].version = (char *)"1.0.0";
        // The global list gets pointers into the caller's array, which must stay alive until
        // Order_Uninstall has emptied the list. A second install without that would list the
        // bundles twice.
        LinkedList_AddLast(&store->bundles, &bundles[b]);
    }
}

void Order_Uninstall(void)
{
    Bundles *store = Bundles_GetStore();
    // Takes entries off until none is returned. The bundles lie in static arrays, so nothing is
    // freed; whatever else the list held would go as well.
    while (LinkedList_RemoveFirst(&store->bundles))
        ;
}

int Order_Begin(void *)
{
    return mkdir(BUNDLES_FOLDER, 0755);
}

int Order_Save(void *, int version)
{
    std::string id = "b" + std::to_string(version);
    // The request names a single bundle: version 7 sends {"order": ["b7"]}. The version must stay
    // below ORDER_BUNDLES, or Order_Load has no bundle of that name to find in first place.
    json_t *request = json_pack("{s:[s]}", "order", id.c_str());
    json_t *reply = nullptr;
    int result = Bundles_Request("setOrder", request, &reply);
    json_decref(request);
    json_decref(reply);
    return result;
}

int Order_Load(void *)
{
    static Bundle bundles[ORDER_BUNDLES];
    static char ids[ORDER_BUNDLES][8];
    Order_Install(bundles, ids);
    json_t *request = json_object();
    json_t *reply = nullptr;
    int result = Bundles_Request("list", request, &reply);
    // The first bundle listed tells the version: "b5" in front gives 5. In the order of
    // installation b0 comes first, which gives 0 for nothing saved. A missing reply or id runs
    // through the Jansson calls as null and ends as -1.
    const char *first = json_string_value(json_object_get(json_array_get(reply, 0), "id"));
    int version = result == 0 && first ? atoi(first + 1) : -1;
    json_decref(request);
    json_decref(reply);
    Order_Uninstall();
    return version;
}

/* ---- the I/O board's image ---- */

constexpr uint32_t BOARD_IMAGE_SIZE = 4096;       /* sectors of it can tear */

struct BoardStore {
    HardwareImage image;
};

int Board_Begin(void *context)
{
    BoardStore *store = (BoardStore *)context;
    store->image = HardwareImage();
    return HardwareImage_Load(&store->image, "hardware.dat", BOARD_IMAGE_SIZE);
}

/* The version in the first and the last bytes of the image, so that only
 * a whole image reads as one. */
int Board_Save(void *context, int version)
{
    BoardStore *store = (BoardStore *)context;
    int32_t value = version;
    // Four bytes go to offset 0 and four to offset 4092. Both are written before the one commit
    // below, so that the two ends belong to the same save.
    if (HardwareImage_Write(&store->image, 0, &value, sizeof(value)) != 0 ||
        HardwareImage_Write(&store->image, BOARD_IMAGE_SIZE - sizeof(value), &value, sizeof(value)) != 0)
        return -1;
    return HardwareImage_Commit(&store->image);
}

void Board_End(void *context)
{
    HardwareImage_Dispose(&((BoardStore *)context)->image);
}

int Board_Load(void *context)
{
    BoardStore *store = (BoardStore *)context;
    store->image = HardwareImage();
    if (HardwareImage_Load(&store->image, "hardware.dat", BOARD_IMAGE_SIZE) != 0)
        return -1;
    // The two start out different, so reads that fill in neither cannot pass for a matching pair.
    // An image with zeros at both ends gives 0.
    int32_t first = -1, last = -2;
    HardwareImage_Read(&store->image, 0, &first, sizeof(first));
    HardwareImage_Read(&store->image, BOARD_IMAGE_SIZE - sizeof(last), &last, sizeof(last));
    HardwareImage_Dispose(&store->image);
    return first == last ? first : -1;
}

/* ---- the board's files, as the hardware service keeps them ---- */

struct BoardFiles {
    HardwareImage image;
    HardwareMemory memory;
    HWFS fs;
};

int BoardFiles_Begin(void *context)
{
    BoardFiles *store = (BoardFiles *)context;
    return HardwareService_OpenStore(&store->image, &store->memory, &store->fs, "hardware.dat") == 0 ? 0 : -1;
}

/* A channel record of version v, longer than one data block, so that a
 * save that reached the card only in part reads as none. */
std::string BoardFiles_Record(int version)
{
    // Version 3 gives "channel 3" and 90 times 'd', 99 bytes. The letter comes round again after
    // 26 versions, so 1 and 27 both use 'b' and differ in the number.
    return "channel " + std::to_string(version) + std::string(90, (char)('a' + version % 26));
}

int BoardFiles_Save(void *context, int version)
{
    BoardFiles *store = (BoardFiles *)context;
    const std::string record = BoardFiles_Record(version);
    int handle = HWFS_Open(&store->fs, "/PIO/1.pio", "w");
    if (handle < 0)
        return -1;
    int written = HWFS_Write(&store->fs, handle, record.data(), (uint32_t)record.size());
    // The close stands first in the condition, so the handle is closed even when the write failed;
    // either failure fails the save.
    return HWFS_Close(&store->fs, handle) == 0 && written == 0 ? 0 : -1;
}

void BoardFiles_End(void *context)
{
    BoardFiles *store = (BoardFiles *)context;
    // Taken down in the reverse of the order in which HardwareService_OpenStore receives them: the
    // file system, then the memory, then the image.
    HWFS_Dispose(&store->fs);
    HardwareMemory_Dispose(&store->memory);
    HardwareImage_Dispose(&store->image);
}

int BoardFiles_Load(void *context)
{
    BoardFiles *store = (BoardFiles *)context;
    if (BoardFiles_Begin(store) != 0)
        return -1;
    // Stays 0 when the file cannot be opened for reading, which counts as no channel saved yet.
    int version = 0;
    int handle = HWFS_Open(&store->fs, "/PIO/1.pio", "r");
    if (handle >= 0) {
        std::string record(HWFS_GetSize(&store->fs, handle), '\0');
        // An empty record is not read, as it has no first byte to read into. It ends as -1 below,
        // because it names no version above 0.
        int32_t got = record.empty() ? 0 : HWFS_Read(&store->fs, handle, &record[0], (uint32_t)record.size());
        HWFS_Close(&store->fs, handle);
        /* Only a whole record of the version it names counts; a slow start
         * lets the saving child reach any version before it is killed. */
        int named = atoi(record.c_str() + std::min(record.size(), sizeof("channel ") - 1));
        // The record must have been read in full, name a version above 0 and equal that version's
        // text to the last byte. A file holding just "chann" is read from its end, names 0 and
        // gives -1.
        version = got == (int32_t)record.size() && named > 0 && record == BoardFiles_Record(named) ? named : -1;
    }
    BoardFiles_End(store);
    return version;
}

/* ---- a series' side file ---- */

int Side_Save(void *, int version)
{
    std::string name = "v" + std::to_string(version);
    return TimeSeriesMeta_Set(STORE_UUID, name.c_str(), "a series");
}

int Side_Load(void *)
{
    char *name = nullptr, *description = nullptr;
    int result = TimeSeriesMeta_Get(STORE_UUID, &name, &description);
    // A result of 1 means nothing saved yet. With 0, a name like "v12" gives 12; any other name or
    // result gives -1. The description is not compared.
    int version = result == 1 ? 0 : result == 0 && name && name[0] == 'v' ? atoi(name + 1) : -1;
    // Both texts belong to the caller. They start as null, so the two frees are reached with
    // defined pointers on every path.
    WAllocator_Free(name);
    WAllocator_Free(description);
    return version;
}

/* ---- a series' values ---- */

constexpr uint64_t SERIES_START = 1000000;
// Slot v lies at SERIES_START + v * SERIES_INTERVAL, so slot 3 is at 1003000. Save and load must
// use the same sum.
constexpr uint64_t SERIES_INTERVAL = 1000;
constexpr int SERIES_SLOTS = 70;        /* more than a kill round ever saves */

struct SeriesStore {
    TimeSeries series;
};

int Series_Begin(void *context)
{
    SeriesStore *store = (SeriesStore *)context;
    store->series = TimeSeries();
    ComValue sample;
    // Here only a negative result is a failure, as the series need not exist before
    // TimeSeries_Create below; Series_Load insists on 0. The parsed value is used just for its
    // type, and its 0 is not stored.
    if (TimeSeries_Initialize(&store->series, STORE_UUID) < 0 || ComValue_Parse("I32(0)", &sample) <= 0)
        return -1;
    return TimeSeries_Create(&store->series, SERIES_START, SERIES_INTERVAL, sample.type);
}

/* Save v is the value v in slot v. */
int Series_Save(void *context, int version)
{
    SeriesStore *store = (SeriesStore *)context;
    std::string text = "I32(" + std::to_string(version) + ")";
    ComValue value;
    if (ComValue_Parse(text.c_str(), &value) <= 0)
        return -1;
    // The version is widened before the multiplication, which keeps the sum in 64 bits. Each save
    // fills a slot of its own, so earlier saves have to stay readable beside it.
    uint64_t time = SERIES_START + (uint64_t)version * SERIES_INTERVAL;
    return TimeSeries_SetValue(&store->series, &time, &value, 1) == 0 ? 0 : -1;
}

void Series_End(void *context)
{
    TimeSeries_Dispose(&((SeriesStore *)context)->series);
}

/* The last of the slots 1, 2 ... that all hold their value; a value past a
 * gap, or a wrong one, is no version. */
int Series_Load(void *context)
{
    SeriesStore *store = (SeriesStore *)context;
    store->series = TimeSeries();
    if (TimeSeries_Initialize(&store->series, STORE_UUID) != 0)
        return -1;
    // Turns 1 at the first empty slot. With slots 1 and 2 filled and 3 empty the version stays 2;
    // a value found in slot 4 after that makes it -1 and ends the loop.
    int whole = 0;
    int version = 0;
    for (int slot = 1; slot <= SERIES_SLOTS && version >= 0; slot++) {
        uint64_t time = SERIES_START + (uint64_t)slot * SERIES_INTERVAL;
        ComValue value;
        if (TimeSeries_GetValue(&store->series, &time, &value, 0) != 0)
            whole = 1;
        else if (whole || ComValue_ToInt32(&value) != slot)
            version = -1;
        else
            version = slot;
    }
    TimeSeries_Dispose(&store->series);
    return version;
}

/* ---- the program update ---- */

constexpr size_t PROGRAM_SIZE = 3000;    /* sectors of it can tear */
const char *const PROGRAM = "VexaController";

/* Program v: its version on the first line, then a pattern to its length. */
std::string Program_Text(int version)
{
    // For version 7 the first line takes 10 bytes, so the pattern starts with 'k', the letter for
    // position 10. The letters follow the position in the file, so a shifted or shortened text
    // does not match.
    std::string text = "program " + std::to_string(version) + "\n";
    while (text.size() < PROGRAM_SIZE)
        text += (char)('a' + text.size() % 26);
    return text;
}

/* The version of a whole program file, else -1. */
int Program_Version(const char *path)
{
    std::string text = ReadWholeFile(path);
    // The number is read after the 8 bytes of "program " and atoi stops at the newline. Without
    // that prefix the result is -1 whatever was read here.
    int version = atoi(text.c_str() + (text.compare(0, 8, "program ") == 0 ? 8 : 0));
    return text.compare(0, 8, "program ") == 0 && text == Program_Text(version) ? version : -1;
}

/* The download lands outside the card's folder (it is /tmp on the board),
 * whole, before the install starts. */
std::string Program_Download(void)
{
    char here[1024];
    // No slash is put in between, so the file lands beside the current folder: in /tmp/x it is
    // /tmp/x.software.bin. An empty string means the folder could not be told.
    return getcwd(here, sizeof(here)) ? std::string(here) + ".software.bin" : std::string();
}

int Program_Begin(void *)
{
    // Version 0 is a real installed program here, so there is one to fall back on before the first
    // save.
    WriteWholeFile(PROGRAM, Program_Text(0));
    return chmod(PROGRAM, 0755);
}

int Program_Save(void *, int version)
{
    std::string download = Program_Download();
    WriteWholeFile(download, Program_Text(version));
    uint8_t md5[16];
    // The hash is taken from the download as it lies on disk and handed to the installer together
    // with its path.
    if (File_Hash(nullptr, download.c_str(), md5) != 0)
        return -1;
    int result = VexaController_OTAInstall(download.c_str(), PROGRAM, md5);
    // Removed whether or not the install succeeded, so that no download is left beside the test's
    // folder.
    unlink(download.c_str());
    return result;
}

/* A start: the program runs when it is whole, else its backup, which then
 * puts itself back; the next start must find that same program in place. */
int Program_Load(void *)
{
    std::string backup = std::string(PROGRAM) + ".bak";
    int version = Program_Version(PROGRAM);
    const char *running = PROGRAM;
    if (version < 0) {
        version = Program_Version(backup.c_str());
        running = version < 0 ? nullptr : backup.c_str();
    }
    if (!running)
        return -1;
    VexaController_OTARecover(running);
    // With a torn program and a backup of version 4, recovery is given the backup's path, and 4 is
    // returned only if the program file itself then reads as 4. A recovery that leaves another
    // version or a broken file gives -1.
    return Program_Version(PROGRAM) == version ? version : -1;
}

/* ---- the table ---- */

DeviceStore g_Device = {};
// The last value sets the pending flag, so this store takes the same callbacks as g_Device down
// their other branch.
DeviceStore g_Pending = {VirtualManagerModel(), VirtualDevice(), 1};
ScheduleStore g_Schedule = {};
BlockStore g_Block;
BoardStore g_Board;
BoardFiles g_BoardFiles;
SeriesStore g_Series;

// A row gives the name, Begin, Save, End, Load, a list of file endings parted by spaces, and the
// context. The name becomes part of the test's name, so it must be unique and keep to letters,
// digits and underscores. The context must be the type that the row's callbacks cast to, which the
// compiler cannot check, and null where they ignore it.
const PowerCutStore STORES[] = {
    {"config", Config_Begin, Config_Save, Config_End, Config_Load, ".tmp .bak", nullptr},
    {"owner_store", Owner_Begin, Owner_Save, Nothing_End, Owner_Load, ".tmp .bak", nullptr},
    {"device_file", Device_Begin, Device_Save, Device_End, Device_Load, ".tmp", &g_Device},
    {"pending_data", Device_Begin, Device_Save, Device_End, Device_Load, ".tmp", &g_Pending},
    {"definitions", Definition_Begin, Definition_Save, Nothing_End, Definition_Load, ".tmp", nullptr},
    {"schedule", Schedule_Begin, Schedule_Save, Schedule_End, Schedule_Load, ".tmp", &g_Schedule},
    {"alarm", Alarm_Begin, Alarm_Save, Alarm_End, Alarm_Load, ".tmp", nullptr},
    {"block_storage", Block_Begin, Block_Save, Nothing_End, Block_Load, ".tmp", &g_Block},
    {"bundle_order", Order_Begin, Order_Save, Nothing_End, Order_Load, ".tmp", nullptr},
    {"board_image", Board_Begin, Board_Save, Board_End, Board_Load, ".tmp .bak", &g_Board},
    {"series_side_file", Nothing_Begin, Side_Save, Nothing_End, Side_Load, ".tmp", nullptr},
    {"series_data", Series_Begin, Series_Save, Series_End, Series_Load, "", &g_Series},
    {"board_files", BoardFiles_Begin, BoardFiles_Save, BoardFiles_End, BoardFiles_Load, ".tmp .bak", &g_BoardFiles},
    {"program_update", Program_Begin, Program_Save, Nothing_End, Program_Load, ".new .bak", nullptr},
};

std::string Store_Name(const ::testing::TestParamInfo<PowerCutStore> &info)
{
    return info.param.name;
}

class StorePowerCut : public ::testing::TestWithParam<PowerCutStore> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/powercut-store-XXXXXX";
        // mkdtemp writes the final name into the array, which is why it is not a literal. A
        // failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so it relies on the run having cleared its files.
        rmdir(folder.c_str());
        // Otherwise a later test in this process would inherit a root that points at this test's
        // folder.
        unsetenv("VEXA_ROOT");
    }
    std::string folder;
};

TEST_P(StorePowerCut, EverySaveThatReturnedSurvivesACutAtAnyPoint)
{
    // A copy of the row, but its context pointer still leads to the shared global, so both tests
    // of a row work on the same object.
    PowerCutStore store = GetParam();
    PowerCutReport report;
    ASSERT_EQ(PowerCut_Run(&store, folder.c_str(), 3, &report), 0) << store.name << " could not save";
    RecordProperty("figures", PowerCut_Describe(&report).substr(0, 60));
    EXPECT_EQ(report.faultCount, 0) << PowerCut_Describe(&report);
}

TEST_P(StorePowerCut, NothingCommittedIsLostToRandomKills)
{
    PowerCutStore store = GetParam();
    PowerCutReport report;
    ASSERT_EQ(PowerCut_Kill(&store, folder.c_str(), 300, 4801, 60, &report), 0);
    RecordProperty("figures", PowerCut_Describe(&report).substr(0, 60));
    // With no round finished there would be no faults either, and the check below would prove
    // nothing.
    EXPECT_GT(report.rounds, 0);
    EXPECT_EQ(report.faultCount, 0) << PowerCut_Describe(&report);
}

INSTANTIATE_TEST_SUITE_P(Stores, StorePowerCut, ::testing::ValuesIn(STORES), Store_Name);

}  // namespace
