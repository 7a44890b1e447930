/*
 * Keeps a device record and a list of channels in step with the peer at the other end of a wCom
 * link, and leads the board through an EEPROM reset. Hardware_Initialize builds the message stack,
 * loads or creates the record and joins the layers last; after that Hardware_Work does one timed
 * step per call. Messages arrive through Hardware_MessageReceived, and channel values leave
 * through Hardware_NextMessage when the transport asks. Save times decide whose record wins. The
 * flags peerOnline, hold and synced, set in one step, govern what the later ones may do.
 */
#include "Libs/Hardware/Hardware.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/ota/OTA.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "Hardware";

// NULL until Hardware_InitializeGlobal succeeds and again after Hardware_DisposeGlobal.
Hardware *g_Hardware;

// Indexed by eraseState, so the order must follow the state values; a number past the end gives an
// empty text.
static const char *const ERASE_STATE_TEXT[] = {"Idle", "Sent", "Rebooting", "Syncing", "Done", "Failed"};
static const char *const ERASE_ERROR_TEXT[] = {
    "",
    "MCU offline",
    "Firmware update in progress",
    "Could not queue the erase request",
    "MCU did not restart: erase request lost, or MCU firmware too old",
    "MCU went down but did not come back",
    "MCU restarted but the re-sync did not finish"};

const char *Hardware_EraseState_Str(uint32_t state)
{
    return state < sizeof(ERASE_STATE_TEXT) / sizeof(ERASE_STATE_TEXT[0]) ? ERASE_STATE_TEXT[state] : "";
}

const char *Hardware_EraseError_Str(uint32_t error)
{
    return error < sizeof(ERASE_ERROR_TEXT) / sizeof(ERASE_ERROR_TEXT[0]) ? ERASE_ERROR_TEXT[error] : "";
}

/* ---- Settings record */

int Hardware_WriteRecord(const HardwareDeviceRecord *record, Buffer *buffer)
{
    // The release goes out as a field of fixed length, zero-filled behind the text, so a short
    // name gives the same record size as a long one and at least one zero always follows it.
    uint8_t release[HARDWARE_RELEASE_MAX + 1] = {};
    memcpy(release, record->fwRelease, strnlen(record->fwRelease, HARDWARE_RELEASE_MAX));
    int failed = Buffer_AddUInt8(buffer, HARDWARE_RECORD_VERSION) | Buffer_AddUInt64(buffer, record->saveTime) |
                 Buffer_AddUInt16(buffer, record->peripheralCount) | Buffer_AddInt32(buffer, record->fwTarget) |
                 Buffer_AddBuffer(buffer, release, sizeof(release));
    return failed ? -1 : 0;
}

// Fields are gathered in a local record and copied to out after the last one is read, so a failure
// leaves out unchanged. Each negative code tells which field was short; -2 is another record
// version.
int Hardware_ReadRecord(Buffer *buffer, HardwareDeviceRecord *out)
{
    uint8_t version;
    HardwareDeviceRecord record = {};
    if (Buffer_ReadUInt8(buffer, &version) != 0)
        return -1;
    if (version != HARDWARE_RECORD_VERSION)
        return -2;
    if (Buffer_ReadUInt64(buffer, &record.saveTime) != 0)
        return -3;
    if (Buffer_ReadUInt16(buffer, &record.peripheralCount) != 0)
        return -4;
    if (Buffer_ReadInt32(buffer, &record.fwTarget) != 0)
        return -5;
    char release[HARDWARE_RELEASE_MAX + 1];
    if (Buffer_ReadBuffer(buffer, release, sizeof(release)) != sizeof(release))
        return -6;
    /* The last byte is the terminator whatever the peer put there. */
    release[HARDWARE_RELEASE_MAX] = 0;
    memcpy(record.fwRelease, release, sizeof(release));
    *out = record;
    return 0;
}

// The bootloader client is handed a pointer to mcuInfo, not to the record, so this has to follow a
// change of the record's firmware target or release.
void Hardware_MirrorFirmware(Hardware *hardware)
{
    hardware->mcuInfo.fwTarget = hardware->record.fwTarget;
    snprintf(hardware->mcuInfo.fwRelease, sizeof(hardware->mcuInfo.fwRelease), "%s", hardware->record.fwRelease);
}

int Hardware_Save(Hardware *hardware, const char *label, int stamp)
{
    // A change made on this side is stamped, so that it beats the peer's copy at the next
    // comparison. An adopted record is saved with stamp 0: a fresh time would make it look newer
    // than the very record it came from.
    if (stamp)
        hardware->record.saveTime = SystemTimeMS(NULL);
    uint8_t bytes[HARDWARE_RECORD_SIZE];
    Buffer buffer;
    Buffer_Set(&buffer, bytes, sizeof(bytes));
    Hardware_WriteRecord(&hardware->record, &buffer);
    int handle = HWFS_Open(hardware->hwfs, HARDWARE_DEVICE_FILE, "w");
    if (handle < 0) {
        NLOG_ERR(TAG, "Hardware_Save(%s): cannot open \"%s\"", label ? label : "", HARDWARE_DEVICE_FILE);
        return -2;
    }
    int written = HWFS_Write(hardware->hwfs, handle, buffer.data, buffer.length);
    // Closed before the result is looked at, so a failed write does not keep the handle.
    HWFS_Close(hardware->hwfs, handle);
    return written == 0 ? 0 : -3;
}

int Hardware_Load(Hardware *hardware)
{
    int handle = HWFS_Open(hardware->hwfs, HARDWARE_DEVICE_FILE, "r");
    if (handle < 0)
        return -1;
    uint8_t bytes[HARDWARE_RECORD_SIZE];
    // A file of any other length is not read at all and ends as -2.
    int32_t got = HWFS_GetSize(hardware->hwfs, handle) == HARDWARE_RECORD_SIZE
                      ? HWFS_Read(hardware->hwfs, handle, bytes, sizeof(bytes))
                      : -1;
    HWFS_Close(hardware->hwfs, handle);
    if (got != (int32_t)HARDWARE_RECORD_SIZE)
        return -2;
    uint8_t storage[HARDWARE_RECORD_SIZE];
    Buffer buffer;
    Buffer_Set(&buffer, storage, sizeof(storage));
    Buffer_AddBuffer(&buffer, bytes, sizeof(bytes));
    if (Hardware_ReadRecord(&buffer, &hardware->record) != 0)
        return -3;
    // Here the master builds its channels from the loaded count. In the other role
    // Hardware_ConfigurePeripherals goes the opposite way and would replace that count by the
    // length of the list, which is still empty when Hardware_Initialize loads.
    if (hardware->role == HARDWARE_ROLE_MASTER)
        Hardware_ConfigurePeripherals(hardware);
    Hardware_MirrorFirmware(hardware);
    return 0;
}

/* ---- Channels */

Peripheral *Hardware_GetPeripheral(Hardware *hardware, uint16_t index)
{
    // Compares the index field rather than the position, because Hardware_PeripheralsStep moves
    // channels to the end of the list.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next)
        if (((Peripheral *)node->data)->index == index)
            return (Peripheral *)node->data;
    return NULL;
}

// 1 means that the index is taken or the list could not grow. Hardware_Dispose frees what is
// listed, so a channel refused here stays with the caller.
int Hardware_RegisterPeripheral(Hardware *hardware, Peripheral *peripheral)
{
    if (Hardware_GetPeripheral(hardware, peripheral->index))
        return 1;
    return LinkedList_AddLast(&hardware->peripherals, peripheral) == 0 ? 0 : 1;
}

void Hardware_UnregisterPeripheral(Hardware *hardware, Peripheral *peripheral)
{
    // Frees the one sync slot as well; a channel gone while it held the slot would otherwise block
    // the others and leave a dangling pointer.
    if (hardware->syncing == peripheral)
        hardware->syncing = NULL;
    LinkedList_Remove(&hardware->peripherals, peripheral);
}

Peripheral *Hardware_SearchPeripheral(Hardware *hardware, uint8_t type, uint8_t id, uint8_t direction)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next) {
        Peripheral *peripheral = (Peripheral *)node->data;
        if (peripheral->type == type && peripheral->id == id && peripheral->direction == direction)
            return peripheral;
    }
    return NULL;
}

Peripheral *Hardware_SearchPeripheralByName(Hardware *hardware, const char *name)
{
    // A NULL name ends the loop at once and finds nothing.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); name && node; node = node->next)
        if (strcmp(((Peripheral *)node->data)->name, name) == 0)
            return (Peripheral *)node->data;
    return NULL;
}

/* The channel with the highest index goes: the list order follows the
 * syncs, so the last in the list may be any channel, and removing another
 * would leave a gap that the next growth (which takes the list length as
 * the new index) fills with a second channel of a kept index. */
static void Hardware_RemoveLastPeripheral(Hardware *hardware)
{
    Peripheral *last = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next)
        if (!last || ((Peripheral *)node->data)->index > last->index)
            last = (Peripheral *)node->data;
    // Taken off the list before it is freed, so that no walk of the list meets a freed channel.
    Hardware_UnregisterPeripheral(hardware, last);
    Peripheral_DisposePtr(&last);
}

static int Hardware_GrowPeripherals(Hardware *hardware)
{
    int32_t before = hardware->peripherals.count;
    Peripheral *peripheral = NULL;
    // The list length serves as the new index, which holds as long as the indices run without a
    // gap: channels 0, 1 and 2 are followed by 3.
    int result = Peripheral_InitializePtr(hardware, (uint16_t)before, &peripheral);
    if (result < 0) {
        NLOG_ERR(TAG, "Hardware: Hardware_ConfigurePeripherals: Failed to initialize peripheral: %i", result);
        return -1;
    }
    // Hardware_GrowPeripherals does not list the channel itself; an unchanged count shows that it
    // was not registered while being set up.
    if (hardware->peripherals.count == before) {
        NLOG_ERR(TAG, "Hardware: Hardware_ConfigurePeripherals: Failed to register peripheral");
        /* Not listed, so nothing else would ever free it. */
        Peripheral_DisposePtr(&peripheral);
        return -2;
    }
    return 0;
}

// On the master the list follows the record's count; in the other role the record follows the
// list, and a difference is saved with a fresh time as a change of its own.
int Hardware_ConfigurePeripherals(Hardware *hardware)
{
    if (hardware->role != HARDWARE_ROLE_MASTER) {
        if (hardware->peripherals.count != (int32_t)hardware->record.peripheralCount) {
            hardware->record.peripheralCount = (uint16_t)hardware->peripherals.count;
            int result = Hardware_Save(hardware, "Hardware_ConfigurePeripherals", 1);
            if (result != 0) {
                NLOG_ERR(TAG, "Hardware: Hardware_ConfigurePeripherals: Failed to save: %i", result);
                return -1;
            }
        }
        Hardware_RefreshVirtualData(hardware);
        return 0;
    }
    while (hardware->peripherals.count < (int32_t)hardware->record.peripheralCount) {
        // A failure has to end the loop, because the count has not grown and the condition would
        // stay true. Channels made before it are kept.
        int result = Hardware_GrowPeripherals(hardware);
        if (result != 0)
            return result;
    }
    while (hardware->peripherals.count > (int32_t)hardware->record.peripheralCount)
        Hardware_RemoveLastPeripheral(hardware);
    Hardware_RefreshVirtualData(hardware);
    return 0;
}

// Zeroed save times let the record the board sends after its reset win the comparison, and
// eraseAdopt settles the case where the board's time is 0 too. The other contents stay until the
// board's arrive.
void Hardware_EraseConfig(Hardware *hardware)
{
    NLOG_WRN(TAG, "Hardware_EraseConfig: deferring to the MCU's post-reset config (zeroing saveTimes, forcing re-sync)");
    hardware->record.saveTime = 0;
    hardware->synced = 0;
    hardware->eraseAdopt = 1;
    // Stamp 0 keeps the zero just set; a fresh time would make this side's old settings win over
    // the board's.
    Hardware_Save(hardware, "Hardware_EraseConfig", 0);
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next) {
        Peripheral *peripheral = (Peripheral *)node->data;
        peripheral->saveTime = 0;
        peripheral->syncState = Peripheral_Sync_Needed;
        peripheral->eraseAdopt = 1;
        Peripheral_Save(peripheral);
    }
}

/* ---- Device sync */

static void Hardware_Adopt(Hardware *hardware, const HardwareDeviceRecord *theirs)
{
    hardware->record = *theirs;
    hardware->eraseAdopt = 0;
    // -1 is also what Hardware_Initialize gives a fresh record, and Hardware_PinFirmwareTarget
    // later replaces it with the version the board runs. Without this step the master would keep a
    // target of 0 from a record with so early a save time.
    if (hardware->role == HARDWARE_ROLE_MASTER && theirs->fwTarget == 0 &&
        theirs->saveTime < HARDWARE_EARLIEST_SAVE_TIME)
        hardware->record.fwTarget = -1;
    Hardware_MirrorFirmware(hardware);
}

static void Hardware_ReplyDevice(Hardware *hardware, ComMessage *request, int8_t code)
{
    ComMessage *reply = NULL;
    if (wComSession_CreateResponseMessage(hardware->session, -1, request, &reply) != 0 || !reply) {
        NLOG_ERR(TAG, "Hardware: Sync: Failed to create response message");
        return;
    }
    int failed = Buffer_AddInt8(&reply->body, code);
    // The peer reads a record behind codes 2 and 3 and adopts it; the other codes travel alone.
    if (code == 2 || code == 3)
        failed |= Hardware_WriteRecord(&hardware->record, &reply->body);
    // If the body could not be filled the send is skipped, and in both cases the message is still
    // ours to destroy.
    if (failed || wComSession_SendMessage(hardware->session, reply, 0, 0, NULL, NULL) != 0)
        wComSession_DestroyMessage(hardware->session, reply);
}

/* The board's "Device" record against ours; the reply code. */
static int8_t Hardware_CompareDevice(Hardware *hardware, const HardwareDeviceRecord *theirs)
{
    if (theirs->peripheralCount != hardware->record.peripheralCount) {
        // Outside the master the count comes from the channels really present, so it is not open
        // to change: the answer is 3 with our record. The master takes the peer's count and goes
        // on to compare times.
        if (hardware->role != HARDWARE_ROLE_MASTER)
            return 3;
        hardware->record.peripheralCount = theirs->peripheralCount;
    }
    /* After a reset our record is zeroed and the board's defaults may carry
     * the same save time: equal then says nothing of the content, and the
     * board's record, which we hold here, is the one to keep. */
    if (hardware->record.saveTime < theirs->saveTime ||
        (hardware->eraseAdopt && hardware->record.saveTime == theirs->saveTime)) {
        Hardware_Adopt(hardware, theirs);
        // Saved unstamped, so both sides end up with the same time and the next comparison gives
        // 1.
        if (Hardware_Save(hardware, "Hardware_Sync", 0) != 0)
            return -1;
        Hardware_ConfigurePeripherals(hardware);
        hardware->synced = 1;
        return 0;
    }
    if (hardware->record.saveTime == theirs->saveTime) {
        hardware->synced = 1;
        return 1;
    }
    return 2;
}

static void Hardware_DeviceReceived(Hardware *hardware, ComMessage *message)
{
    HardwareDeviceRecord theirs;
    // A record that does not parse is answered with -2 and changes nothing here. The comparison
    // also runs for messages that are not requests; they just get no reply.
    int8_t code = Hardware_ReadRecord(&message->body, &theirs) == 0 ? Hardware_CompareDevice(hardware, &theirs) : -2;
    if (message->type == ComMessage_Type_Request)
        Hardware_ReplyDevice(hardware, message, code);
}

// Save times are not compared again, since the peer has already done so and sent its record along
// with the verdict. If the save fails synced is left unset, so that Hardware_DeviceSyncStep asks
// again later.
static void Hardware_DeviceReplyAdopt(Hardware *hardware, ComMessage *reply)
{
    HardwareDeviceRecord theirs;
    if (Hardware_ReadRecord(&reply->body, &theirs) != 0)
        return;
    Hardware_Adopt(hardware, &theirs);
    if (Hardware_Save(hardware, "Hardware_Sync_Device_Callback", 0) != 0) {
        NLOG_ERR(TAG, "Hardware: Hardware_Sync_Callback: Failed to save");
        return;
    }
    hardware->synced = 1;
    // Lets the channels go on at the next step; otherwise Hardware_DeviceSyncStep would hold them
    // back until the retry time had passed.
    hardware->nextDeviceSync = 0;
    Hardware_ConfigurePeripherals(hardware);
}

int Hardware_Sync_Device_Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
{
    Hardware *hardware = (Hardware *)context;
    int8_t code;
    // A timeout or other event changes nothing here; the retry comes from Hardware_DeviceSyncStep
    // while synced is 0.
    if (event != ComMessage_Event_RESPONSE)
        return 0;
    if (!reply || Buffer_ReadInt8(&reply->body, &code) != 0)
        return 1;
    // The peer took our record or had an equal one, so ours stands. eraseAdopt is left as it is:
    // after a reset, code 1 alone does not show that the board's content is here.
    if (code == 0 || code == 1) {
        hardware->synced = 1;
        hardware->nextDeviceSync = 0;
        Hardware_ConfigurePeripherals(hardware);
    } else if (code < 0) {
        NLOG_ERR(TAG, "Hardware: Sync device response error: %i", (int)code);
    } else if (code == 2 || code == 3) {
        Hardware_DeviceReplyAdopt(hardware, reply);
    } else {
        NLOG_ERR(TAG, "Hardware: Sync device response unknown code: %i", (int)code);
    }
    /* Sent to no one in particular: the first answer ends the request. */
    return 1;
}

static int Hardware_SendDevice(Hardware *hardware)
{
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(hardware->session, NULL, ComMessage_Type_Request, "Device", -1, &message) != 0)
        return -1;
    // The callback gets hardware as its context, so the session has to be disposed of before the
    // Hardware is freed, as Hardware_Dispose does.
    if (Hardware_WriteRecord(&hardware->record, &message->body) != 0 ||
        wComSession_SendMessage(hardware->session, message, HARDWARE_DEVICE_SYNC_TIMEOUT, 1,
                                Hardware_Sync_Device_Callback, hardware) != 0) {
        wComSession_DestroyMessage(hardware->session, message);
        return -1;
    }
    return 0;
}

/* ---- Receiving */

static int Hardware_ValueReceived(Hardware *hardware, ComMessage *message)
{
    uint16_t index;
    ComValue value;
    if (Buffer_ReadUInt16(&message->body, &index) != 0 || Buffer_ReadComValue(&message->body, &value) != 0)
        return 0;
    Peripheral *peripheral = Hardware_GetPeripheral(hardware, index);
    if (!peripheral)
        return 0;
    // Values are sent again at intervals even when unchanged, so a repeat is taken as received
    // without setting it anew.
    if (ComValue_Compare(&value, &peripheral->remoteValue) != 0)
        Peripheral_SetRemote(peripheral, &value);
    return 1;
}

static int Hardware_FirmwareReceived(ComMessage *message)
{
    uint8_t version, a, b, c, flag;
    uint32_t number;
    char text[33];
    if (Buffer_ReadUInt8(&message->body, &version) != 0) {
        NLOG_ERR(TAG, "Failed to read version from message!");
        return 0;
    }
    if (version != 1) {
        NLOG_ERR(TAG, "Unknown message version! > %u", (unsigned)version);
        return 0;
    }
    Buffer_ReadUInt8(&message->body, &a);
    Buffer_ReadUInt8(&message->body, &b);
    Buffer_ReadStringBuffer(&message->body, text, sizeof(text));
    Buffer_ReadUInt8(&message->body, &c);
    Buffer_ReadBool(&message->body, &flag);
    Buffer_ReadUInt32(&message->body, &number);
    return 0;
}

static int Hardware_PeripheralReceived(Hardware *hardware, ComMessage *message, uint64_t now)
{
    uint16_t index;
    if (Buffer_ReadUInt16(&message->body, &index) != 0)
        return 0;
    Peripheral *peripheral = Hardware_GetPeripheral(hardware, index);
    if (!peripheral)
        return 0;
    // The index has been read from the body by now; the channel goes on reading from the byte
    // behind it.
    Peripheral_MessageReceived(peripheral, message, now);
    return 1;
}

// Serves both the session and the transport as their receiver. 1 means the message was dealt with,
// 0 that it was not. Bootloader traffic is told by its function name and is sorted out before the
// method is looked at.
int Hardware_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    Hardware *hardware = (Hardware *)context;
    if (!hardware || !message)
        return 0;
    if (hardware->bootloader && message->function.type == STRING &&
        strcmp((const char *)message->function.value, "QRA-BTL") == 0)
        return QuintaraBootloaderClient_MessageReceived(hardware->bootloader, message, now);
    // Channel values carry no method, just a body; the named messages are told apart below.
    if (message->method.type == NONE)
        return Hardware_ValueReceived(hardware, message);
    if (message->method.type != STRING)
        return 0;
    const char *method = (const char *)message->method.value;
    if (strcmp(method, "Heartbeat") == 0) {
        hardware->peerHeartbeat = now;
        // Needed besides the time: with peerHeartbeat still 0, a small clock value right after the
        // start would pass for a recent heartbeat.
        hardware->peerHeartbeatSeen = 1;
        return 1;
    }
    if (strcmp(method, "Device") == 0) {
        Hardware_DeviceReceived(hardware, message);
        return 1;
    }
    if (strcmp(method, "Firmware") == 0)
        return Hardware_FirmwareReceived(message);
    if (strcmp(method, "Peripheral") == 0)
        return Hardware_PeripheralReceived(hardware, message, now);
    return 0;
}

/* ---- Sending */

static int Hardware_UpdateBusy(Hardware *hardware)
{
    return hardware->bootloader && QuintaraBootloaderClient_IsUpdating(hardware->bootloader->state);
}

// Fills message and returns 1, or returns 0 when there is nothing to send now. Each call looks at
// one channel at most and moves the cursor on even if that channel is not due, so one channel's
// wait does not stop the others.
int Hardware_NextMessage(void *context, ComMessage *message, uint64_t now)
{
    Hardware *hardware = (Hardware *)context;
    if (!hardware || !message)
        return 0;
    if (hardware->bootloader) {
        // The bootloader client comes first, and while an update runs channel values are kept off
        // the link altogether.
        if (QuintaraBootloaderClient_NextMessage(hardware->bootloader, message, now) == 1)
            return 1;
        if (Hardware_UpdateBusy(hardware))
            return 0;
    }
    /* A value made now would be dropped by the held link and then wait
     * out its 10 s before it went again. */
    if (hardware->hold)
        return 0;
    // The node under the cursor may have been removed along with its channel, so the round starts
    // afresh after a change of the list.
    if (hardware->peripherals.modified) {
        hardware->peripherals.modified = 0;
        hardware->cursor = NULL;
        return 0;
    }
    // With three channels the calls visit the first, second and third, then reach NULL and send
    // nothing, then begin again with the first.
    hardware->cursor = hardware->cursor ? hardware->cursor->next : LinkedList_GetFirstNode(&hardware->peripherals);
    if (!hardware->cursor)
        return 0;
    Peripheral *peripheral = (Peripheral *)hardware->cursor->data;
    if (now < peripheral->nextSend)
        return 0;
    if (Buffer_AddUInt16(&message->body, peripheral->index) != 0 ||
        Buffer_AddComValue(&message->body, &peripheral->value) != 0)
        return 0;
    // Moved on only after both fields fit, so a value that did not fit is due again on the next
    // round.
    peripheral->nextSend = now + PERIPHERAL_RESEND_MS;
    return 1;
}

// Sent without acknowledgement or callback: a lost heartbeat is made good by the next one.
static void Hardware_SendHeartbeat(Hardware *hardware)
{
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(hardware->session, NULL, ComMessage_Type_UnAck, "Heartbeat", 0, &message) != 0)
        return;
    if (wComSession_SendMessage(hardware->session, message, 0, 0, NULL, NULL) != 0)
        wComSession_DestroyMessage(hardware->session, message);
}

/* ---- EEPROM reset */

static void Hardware_EraseFail(Hardware *hardware, uint32_t error)
{
    hardware->eraseState = Hardware_Erase_Failed;
    hardware->eraseError = error;
    hardware->eraseDeadline = 0;
    NLOG_ERR(TAG, "Hardware_Reset: EEPROM reset FAILED: %s", Hardware_EraseError_Str(error));
}

// Notes the request and leaves the sending to Hardware_EraseWork. Returns 0 when accepted or when
// a reset is already running, in which case that one keeps its own resync choice. -1 is a firmware
// update in progress, -2 a board that is offline; both also show as Failed in eraseState.
int Hardware_ResetEx(Hardware *hardware, int resync)
{
    uint32_t state = hardware->eraseState;
    if (state == Hardware_Erase_Sent || state == Hardware_Erase_Rebooting || state == Hardware_Erase_Syncing) {
        NLOG_WRN(TAG, "Hardware_Reset: EEPROM reset already in progress (%s)", Hardware_EraseState_Str(state));
        return 0;
    }
    NLOG_WRN(TAG, "Hardware_Reset: EEPROM reset requested");
    if (Hardware_UpdateBusy(hardware)) {
        Hardware_EraseFail(hardware, Hardware_EraseError_Updating);
        return -1;
    }
    if (!hardware->peerOnline) {
        Hardware_EraseFail(hardware, Hardware_EraseError_Offline);
        return -2;
    }
    hardware->eraseState = Hardware_Erase_Sent;
    hardware->eraseError = Hardware_EraseError_None;
    hardware->eraseDeadline = 0;
    hardware->eraseSendPending = 1;
    // 0 stands for not yet set: no clock is at hand here, so the first Hardware_EraseSend works
    // out the time.
    hardware->eraseSendTime = 0;
    hardware->eraseResync = resync ? 1 : 0;
    return 0;
}

int Hardware_Reset(Hardware *hardware) { return Hardware_ResetEx(hardware, 1); }
int Hardware_ResetNoSync(Hardware *hardware) { return Hardware_ResetEx(hardware, 0); }

/* The reset's progress is judged from the heartbeats alone; an answer only
 * ends the request, so that a board that took it does not get it again. */
int Hardware_EraseEEPROM_Callback(void *, int32_t event, ComMessage *, ComMessage *, uint64_t)
{
    return event == ComMessage_Event_RESPONSE ? 1 : 0;
}

static void Hardware_EraseSend(Hardware *hardware, uint64_t now)
{
    // The first call fixes the send time and the later ones wait for it, so the delay does not
    // start over at each step.
    if (hardware->eraseSendTime == 0)
        hardware->eraseSendTime = now + HARDWARE_ERASE_SEND_DELAY;
    if (now < hardware->eraseSendTime)
        return;
    // Asked again because the board may have gone during the delay. Were the request sent all the
    // same, Hardware_EraseWaitDown would take the missing board for one that had begun to erase.
    if (!hardware->peerOnline) {
        Hardware_EraseFail(hardware, Hardware_EraseError_Offline);
        return;
    }
    // Cleared before the attempt, so the request is queued once at most; the failures below end
    // the reset instead of trying again.
    hardware->eraseSendPending = 0;
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(hardware->session, NULL, ComMessage_Type_Request, "EraseEEPROM", 0, &message) != 0) {
        NLOG_ERR(TAG, "Hardware_SendEraseEEPROM: CreateMessage failed");
        Hardware_EraseFail(hardware, Hardware_EraseError_NotQueued);
        return;
    }
    if (wComSession_SendMessage(hardware->session, message, HARDWARE_ERASE_TIMEOUT, 2, Hardware_EraseEEPROM_Callback,
                                hardware) != 0) {
        wComSession_DestroyMessage(hardware->session, message);
        Hardware_EraseFail(hardware, Hardware_EraseError_NotQueued);
        return;
    }
    hardware->eraseDeadline = now + HARDWARE_ERASE_OFFLINE_MS;
}

static void Hardware_EraseWaitDown(Hardware *hardware, uint64_t now)
{
    // Going offline is the one sign that the board took the request. As long as it stays online
    // the deadline runs, and passing it means that no restart came.
    if (hardware->peerOnline) {
        if (now >= hardware->eraseDeadline)
            Hardware_EraseFail(hardware, Hardware_EraseError_NoRestart);
        return;
    }
    NLOG_WRN(TAG, "Hardware_Reset: MCU went offline after EraseEEPROM -> erasing, deferring to its post-reset config");
    hardware->eraseState = Hardware_Erase_Rebooting;
    hardware->eraseDeadline = now + HARDWARE_ERASE_RETURN_MS;
    // Our records are zeroed at this point and not when the reset is asked for, so a request that
    // gets lost leaves the settings as they were.
    Hardware_EraseConfig(hardware);
}

// Waits for the board's heartbeats to return. With a resync wanted the reset goes on to Syncing
// under a new deadline; otherwise being back online is enough for Done.
static void Hardware_EraseWaitUp(Hardware *hardware, uint64_t now)
{
    if (!hardware->peerOnline) {
        if (now >= hardware->eraseDeadline)
            Hardware_EraseFail(hardware, Hardware_EraseError_NoReturn);
        return;
    }
    if (hardware->eraseResync) {
        hardware->eraseState = Hardware_Erase_Syncing;
        hardware->eraseDeadline = now + HARDWARE_ERASE_RESYNC_MS;
        return;
    }
    NLOG_WRN(TAG, "Hardware_Reset: EEPROM reset DONE, MCU is back online (no re-sync requested)");
    hardware->eraseState = Hardware_Erase_Done;
    hardware->eraseDeadline = 0;
}

/* Every record in step and taken from the board: a tie with the zeroed
 * records of the reset ("equal") leaves the board's content unknown, so
 * it does not count until the board has sent that record. */
static int Hardware_AllSynced(Hardware *hardware)
{
    if (!hardware->synced || hardware->eraseAdopt)
        return 0;
    // With no channels listed the device record alone decides.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next) {
        Peripheral *peripheral = (Peripheral *)node->data;
        if (peripheral->syncState != Peripheral_Sync_Done || peripheral->eraseAdopt)
            return 0;
    }
    return 1;
}

static void Hardware_EraseWaitSync(Hardware *hardware, uint64_t now)
{
    // Tested before the deadline, so a sync that completes in the very step in which the time runs
    // out still counts as done.
    if (Hardware_AllSynced(hardware)) {
        NLOG_WRN(TAG, "Hardware_Reset: EEPROM reset DONE, config re-synced from the MCU's defaults");
        hardware->eraseState = Hardware_Erase_Done;
        hardware->eraseDeadline = 0;
        Hardware_RefreshVirtualData(hardware);
        return;
    }
    if (now >= hardware->eraseDeadline)
        Hardware_EraseFail(hardware, Hardware_EraseError_NoResync);
}

static void Hardware_EraseWork(Hardware *hardware, uint64_t now)
{
    switch (hardware->eraseState) {
    case Hardware_Erase_Sent:
        if (hardware->eraseSendPending)
            Hardware_EraseSend(hardware, now);
        // The state is read again because Hardware_EraseSend may just have failed, or may still be
        // waiting out its delay. After a successful send the wait for the restart begins in the
        // same step.
        if (hardware->eraseState == Hardware_Erase_Sent && !hardware->eraseSendPending)
            Hardware_EraseWaitDown(hardware, now);
        break;
    case Hardware_Erase_Rebooting:
        Hardware_EraseWaitUp(hardware, now);
        break;
    case Hardware_Erase_Syncing:
        Hardware_EraseWaitSync(hardware, now);
        break;
    // Idle, Done and Failed have no work; they last until the next Hardware_ResetEx.
    default:
        break;
    }
}

/* ---- One step */

static void Hardware_OnlineAndHold(Hardware *hardware, uint64_t now)
{
    // Kept from the step before, since a hold begins only at the change from online to offline. A
    // board not heard yet is therefore not held back from.
    uint8_t wasOnline = hardware->peerOnline;
    hardware->peerOnline = hardware->peerHeartbeatSeen && now < hardware->peerHeartbeat + HARDWARE_ONLINE_MS;
    if (hardware->role == HARDWARE_ROLE_MASTER && hardware->link) {
        // Bootloader work ends a hold and prevents a new one, because the paused link would stop
        // the client's own frames too.
        int busy = hardware->bootloader && hardware->bootloader->state != QuintaraBootloaderClient_State_Idle &&
                   hardware->bootloader->state != QuintaraBootloaderClient_State_ERROR &&
                   hardware->bootloader->state != QuintaraBootloaderClient_State_ERRORWAIT;
        if (hardware->hold) {
            // Any frame ends the hold, not just a heartbeat: with holdFrames at 120, a count of
            // 121 is enough. If the peer is still offline then, no new hold starts until it has
            // been online again, because wasOnline is 0.
            if (hardware->peerOnline || hardware->link->framesReceived != hardware->holdFrames || busy)
                hardware->hold = 0;
        } else if (wasOnline && !hardware->peerOnline && !busy) {
            hardware->hold = 1;
            hardware->holdFrames = hardware->link->framesReceived;
        }
        // Written at each step in both directions, so the link resumes in the same step that ends
        // the hold.
        hardware->link->txPaused = hardware->hold;
    }
    if (hardware->hold || now < hardware->nextHeartbeat)
        return;
    // Moved on even if the link is closed, so that is looked at once per period and not at every
    // step.
    hardware->nextHeartbeat = now + HARDWARE_HEARTBEAT_MS;
    if (hardware->link && hardware->link->open)
        Hardware_SendHeartbeat(hardware);
}

// Turns the open target -1 into the version the board reports, once mode is 2 and a version other
// than 0 is known. After that the target is no longer -1 and the test above the change ends the
// call early.
static void Hardware_PinFirmwareTarget(Hardware *hardware)
{
    if (hardware->record.fwTarget != -1 || hardware->mcuInfo.mode != 2 || hardware->mcuInfo.fwVersion == 0)
        return;
    hardware->record.fwTarget = (int32_t)hardware->mcuInfo.fwVersion;
    Hardware_MirrorFirmware(hardware);
    // Stamped as our own change, and synced is cleared below it, so that the new target goes out
    // to the peer with the next device sync.
    Hardware_Save(hardware, "Hardware_Work(pin fwTarget to current)", 1);
    hardware->synced = 0;
}

/* 1 when the step ends here. */
static int Hardware_DeviceSyncStep(Hardware *hardware, uint64_t now)
{
    // Happens once, at the first call, and puts the first sync a fixed time after it.
    if (hardware->deviceSyncStage == 0) {
        hardware->deviceSyncStage = 1;
        hardware->nextDeviceSync = now + HARDWARE_DEVICE_SYNC_FIRST_MS;
    }
    if (now < hardware->nextDeviceSync)
        return 1;
    if (hardware->synced)
        return 0;
    // Set before the attempt, so a send that fails is tried again after the first delay. One that
    // goes out replaces it with the retry time, which leaves room for the answer.
    hardware->nextDeviceSync = now + HARDWARE_DEVICE_SYNC_FIRST_MS;
    if (Hardware_SendDevice(hardware) != 0)
        return 0;
    hardware->nextDeviceSync = now + HARDWARE_DEVICE_SYNC_RETRY_MS;
    return 1;
}

static void Hardware_PeripheralsStep(Hardware *hardware, uint64_t now)
{
    // The move to the end is put off until the walk is over, since moving a node inside the loop
    // would change the next pointer the loop relies on.
    Peripheral *finished = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next) {
        Peripheral *peripheral = (Peripheral *)node->data;
        // The last argument tells a channel whether it may start a sync. It is worked out anew for
        // each one, so after a channel has taken the slot those behind it get 0, and when a slot
        // falls free a later channel may take it in the same pass.
        int result = Peripheral_Work(peripheral, now, hardware->syncing == NULL);
        if (result == 1)
            hardware->syncing = peripheral;
        else if (hardware->syncing == peripheral) {
            hardware->syncing = NULL;
            finished = peripheral;
        }
    }
    /* The next channel in line gets its turn first next time. */
    if (finished)
        LinkedList_MoveToEnd(&hardware->peripherals, finished);
}

// The order matters: the later steps use the peerOnline and hold worked out near the top, and each
// early return keeps the syncs below it from running.
void Hardware_Work(Hardware *hardware, uint64_t now)
{
    if (!hardware)
        return;
    wComTransport_Work(&hardware->transport, now);
    Hardware_OnlineAndHold(hardware, now);
    // Done before the hold is looked at. A reset takes the board offline, which starts a hold, and
    // the wait for its return has to go on during it.
    if (hardware->role == HARDWARE_ROLE_MASTER)
        Hardware_EraseWork(hardware, now);
    if (hardware->bootloader) {
        QuintaraBootloaderClient_Work(hardware->bootloader, now);
        // Follows the client's work so that a version it has just put into mcuInfo can be pinned
        // in the same step.
        Hardware_PinFirmwareTarget(hardware);
        if (Hardware_UpdateBusy(hardware))
            return;
    }
    if (hardware->hold)
        return;
    if (Hardware_DeviceSyncStep(hardware, now))
        return;
    Hardware_PeripheralsStep(hardware, now);
}

/* ---- Life */

static int Hardware_CreateStack(Hardware *hardware)
{
    wComNetwork_Initialize(&hardware->network);
    wComTransport_Initialize(&hardware->transport);
    if (wComTransport_CreateDevice(&hardware->transport, NULL, NULL, &hardware->device) != 0)
        return -1;
    if (wComDevice_CreateSession(hardware->device, NULL, NULL, NULL, NULL, &hardware->session) != 0)
        return -1;
    hardware->session->handlers = {hardware, NULL, Hardware_MessageReceived, NULL};
    return 0;
}

// Chains link, network, transport and Hardware: upper names the layer that makes and takes
// messages, lower the one asked for the largest size. Without a link the rest is joined all the
// same, but no link calls into it.
static void Hardware_JoinLayers(Hardware *hardware)
{
    if (hardware->link) {
        hardware->link->upper = {&hardware->network, wComNetwork_NextMessage, wComNetwork_MessageReceived, NULL};
        hardware->network.lower = {hardware->link, wComLink_GetMaxSize};
    }
    hardware->network.upper = {&hardware->transport, wComTransport_NextMessage, wComTransport_MessageReceived, NULL};
    hardware->transport.upper = {hardware, Hardware_NextMessage, Hardware_MessageReceived, NULL};
    hardware->transport.lower = {&hardware->network, wComNetwork_GetMaxSize};
}

static void Hardware_CreateBootloader(Hardware *hardware)
{
    char path[128];
    char url[OTA_URL_SIZE];
    snprintf(path, sizeof(path), HARDWARE_FIRMWARE_PATH, HARDWARE_DEVICE_TYPE, (int)HARDWARE_REVISION);
    if (OTA_BuildURL(url, sizeof(url), path) != 0) {
        /* No usable host: the client runs, and finds nothing to download. */
        NLOG_ERR(TAG, "Hardware: no usable download host for the MCU firmware");
        url[0] = 0;
    }
    int result = QuintaraBootloaderClient_Initialize(HARDWARE_FIRMWARE_FOLDER, url, hardware->session, NULL,
                                                     &hardware->mcuInfo, &hardware->bootloader);
    // Only logged, since the steps that use the client test its pointer first and the rest of the
    // Hardware runs without it.
    if (result != 0)
        NLOG_ERR(TAG, "QuintaraBootloaderClient_Initialize failed: %i", result);
}

int Hardware_Initialize(Hardware *hardware, int32_t role, struct wComLink *link, struct HWFS *hwfs)
{
    // Everything held before is forgotten, so an instance in use has to go through
    // Hardware_Dispose before it is set up again.
    memset(hardware, 0, sizeof(*hardware));
    hardware->role = role;
    hardware->link = link;
    hardware->hwfs = hwfs;
    LinkedList_Initialize(&hardware->peripherals);
    if (Hardware_CreateStack(hardware) != 0)
        return -1;
    HWFS_MakeDir(hwfs, HARDWARE_PIO_FOLDER);
    if (role == HARDWARE_ROLE_MASTER)
        Hardware_RegisterModel(hardware);
    // No file, a wrong length or another record version all lead to a fresh record with no fixed
    // target and a new save time. Its channel count stays 0 until an exchange brings the peer's.
    // If it cannot be saved either, the setup fails.
    if (Hardware_Load(hardware) != 0) {
        hardware->record.fwTarget = -1;
        snprintf(hardware->record.fwRelease, sizeof(hardware->record.fwRelease), "stable");
        Hardware_MirrorFirmware(hardware);
        if (Hardware_Save(hardware, "Hardware_Initialize", 1) != 0)
            return -1;
    }
    Hardware_CreateBootloader(hardware);
    // Joined last, so that no message comes up from the link before the record is loaded and the
    // bootloader client has been set up.
    Hardware_JoinLayers(hardware);
    return 0;
}

int Hardware_InitializePtr(int32_t role, struct wComLink *link, struct HWFS *hwfs, Hardware **out)
{
    Hardware *hardware = (Hardware *)WAllocator_Calloc(sizeof(Hardware));
    if (!hardware)
        return -1;
    if (Hardware_Initialize(hardware, role, link, hwfs) != 0) {
        // Hardware_Dispose copes with a half-built instance because the memory was zeroed: a
        // session or link that was not reached is NULL and skipped. out is written on success
        // alone.
        Hardware_Dispose(hardware);
        WAllocator_Free(hardware);
        return -2;
    }
    *out = hardware;
    return 0;
}

// 1 means that an instance exists already; it is kept, and the arguments are ignored.
int Hardware_InitializeGlobal(int32_t role, struct wComLink *link, struct HWFS *hwfs)
{
    if (g_Hardware)
        return 1;
    return Hardware_InitializePtr(role, link, hwfs, &g_Hardware) == 0 ? 0 : -1;
}

void Hardware_Dispose(Hardware *hardware)
{
    if (!hardware)
        return;
    // The client goes first because it was given the session, which is disposed of further down.
    QuintaraBootloaderClient_Dispose(&hardware->bootloader);
    Hardware_ForgetLostDevice(hardware);
    Peripheral *peripheral;
    // Each channel is off the list before it is freed, and the loop ends when the list is empty.
    while ((peripheral = (Peripheral *)LinkedList_RemoveLast(&hardware->peripherals)) != NULL)
        Peripheral_DisposePtr(&peripheral);
    hardware->syncing = NULL;
    hardware->cursor = NULL;
    Hardware_UnregisterModel(hardware);
    if (hardware->link) {
        // The link is not owned here and may outlive this instance, so it must no longer call into
        // the network layer, nor stay paused by a hold that nobody would end.
        hardware->link->upper = {};
        hardware->link->txPaused = 0;
    }
    if (hardware->session)
        wComSession_Dispose(hardware->session);
    hardware->session = NULL;
    wComTransport_Dispose(&hardware->transport);
    hardware->device = NULL;
    wComNetwork_Dispose(&hardware->network);
    LinkedList_Dispose(&hardware->peripherals);
}

void Hardware_DisposePtr(Hardware **hardware)
{
    if (!hardware || !*hardware)
        return;
    Hardware_Dispose(*hardware);
    WAllocator_Free(*hardware);
    *hardware = NULL;
}

void Hardware_DisposeGlobal(void) { Hardware_DisposePtr(&g_Hardware); }
