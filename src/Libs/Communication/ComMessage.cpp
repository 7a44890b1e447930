/*
 * Builds, copies and prints messages, and runs the callbacks attached to them. A message starts
 * zeroed by the initialisers, may get a body Buffer of its own, and has its header filled by its
 * holder or copied from another message. Layers that move it report progress through the event
 * function, which offers each event to the occupied callback slots. The body is the one thing
 * released here, so a message that has a body must be disposed before it is initialised again or
 * dropped.
 */
#include "Libs/Communication/ComMessage.h"

#include "Libs/Checksum/crc32.h"
#include "Libs/Codec/hex.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>

// Indexed by the enum value, so the order must follow ComMessage_Type. The COUNT bound makes a
// surplus name a compile error, but a forgotten one leaves a NULL entry at the end, which
// ComMessage_Name would hand to printf. The same holds for the tables below.
const char *const ComMessage_Type_PRI[ComMessage_Type_COUNT] = {
    "NONE", "Service", "ServiceRequest", "ServiceResponse", "ConfirmServiceResponse",
    "UnAck", "Ack", "ConfirmAck", "Request", "Response", "ConfirmResponse",
    "SegmentRequest", "SegmentResponse", "ConfirmSegmentResponse",
};

const char *const ComMessage_State_PRI[ComMessage_State_COUNT] = {
    "INIT", "ENQUEUED", "WAITING", "DEQUEUED", "SEGMENTED", "TIMEOUT", "REMOVE", "ERROR", "RECEIVED",
};

const char *const ComMessage_ProtoType_PRI[ComMessage_ProtoType_COUNT] = {
    "NONE", "WCOM", "BACNET", "MODBUS", "LONWORKS", "MBUS", "SHELLY", "ZOLMIR", "NIMBLE",
};

const char *const ComMessage_Content_PRI[ComMessage_Content_COUNT] = {
    "RAW", "STRING", "JSON",
};

const char *const ComMessage_Event_PRI[ComMessage_Event_COUNT] = {
    "SENDING", "SENT", "RESENT", "SEGMENTED", "REQUESTING", "TRANSFERING", "RESPONSE",
    "SEGMENTEDRESPONSE", "CONFIRMED", "DONE", "TIMEOUT", "ERROR", "REMOVED",
    "CHUNK_START", "CHUNK_NEXT", "CHUNK_SENT", "CHUNK_END", "DECRYPTION_ERROR",
};

/* ---- Construction ---- */

void ComMessage_Clear(ComMessage *message)
{
    memset(message, 0, sizeof *message);
}

int ComMessage_Initialize(ComMessage *message, int32_t type, int32_t bodySize)
{
    // Zeroing forgets any body pointer without freeing it, so this is for fresh or disposed
    // messages only.
    ComMessage_Clear(message);
    // A negative size asks for a body that may grow, a positive one for a fixed body; 0 passes
    // both tests and leaves the message without body storage.
    if (bodySize < 0 && Buffer_Allocate(&message->body, COMMESSAGE_GROWING_BODY, 1) != 0)
        return -1;
    if (bodySize > 0 && Buffer_Allocate(&message->body, (uint32_t)bodySize, 0) != 0)
        return -1;
    message->type = type;
    message->highSpeed = 0;
    return 0;
}

int ComMessage_InitializePtr(int32_t type, int32_t bodySize, ComMessage **out)
{
    ComMessage *message = (ComMessage *)WAllocator_Alloc(sizeof *message);
    if (!message)
        return -1;
    // On failure the record is released here and *out is left untouched, so the caller has nothing
    // to dispose.
    if (ComMessage_Initialize(message, type, bodySize) != 0) {
        WAllocator_Free(message);
        return -2;
    }
    *out = message;
    return 0;
}

void ComMessage_Dispose(ComMessage *message)
{
    // Only the body goes; header fields and callbacks keep their values.
    Buffer_Free(&message->body);
}

void ComMessage_DisposePtr(ComMessage **message)
{
    // Accepts NULL and an already cleared pointer, so a second call on the same variable does
    // nothing.
    if (!message || !*message)
        return;
    Buffer_Free(&(*message)->body);
    WAllocator_Free(*message);
    *message = NULL;
}

int ComMessage_Alloc(ComMessage *message, uint32_t size)
{
    /* A body the message already owns would be lost otherwise. */
    Buffer_Free(&message->body);
    return Buffer_Allocate(&message->body, size, 0);
}

void ComMessage_Reset(ComMessage *message)
{
    Buffer_Reset(&message->body);
}

void ComMessage_Free(ComMessage *message)
{
    ComMessage_Dispose(message);
}

/* ---- Copying ---- */

void ComMessage_Set(ComMessage *destination, const ComMessage *source)
{
    if (destination == source)
        return;
    // Fields are copied one by one, so a new header field must be added here to travel with a
    // copy. The segment and cryptography structs are assigned whole and pick up new members by
    // themselves.
    destination->highSpeed = source->highSpeed;
    destination->type = source->type;
    destination->proto = source->proto;
    destination->content = source->content;
    destination->id = source->id;
    destination->sequence = source->sequence;
    destination->network = source->network;
    destination->src = source->src;
    destination->dst = source->dst;
    destination->function = source->function;
    destination->channel = source->channel;
    destination->method = source->method;
    destination->segment = source->segment;
    destination->hops = source->hops;
    destination->retry = source->retry;
    destination->cryptography = source->cryptography;
    memcpy(destination->signerId, source->signerId, sizeof destination->signerId);
}

int ComMessage_Copy(ComMessage *destination, const ComMessage *source)
{
    /* Emptying the destination first would empty the source too. */
    if (destination == source)
        return 0;
    // The header is replaced before the body, so when the append fails the destination already
    // carries the new header and its old content is gone.
    ComMessage_Set(destination, source);
    Buffer_Reset(&destination->body);
    // Copies from the start of the data over the full length, so bytes the source has already read
    // are included.
    return Buffer_AddBuffer(&destination->body, source->body.data, source->body.length);
}

int ComMessage_Clone(ComMessage *destination, const ComMessage *source)
{
    return ComMessage_Copy(destination, source);
}

int ComMessage_SetMethodString(ComMessage *message, const char *text)
{
    // Checked before the old method is cleared: 128 characters pass, while 129 return -1 and keep
    // the previous method.
    if (text && strlen(text) > COMMESSAGE_METHOD_MAX)
        return -1;
    ComValue_Clear(&message->method);
    if (text && text[0])
        ComValue_SetString(&message->method, text, 0);
    return 0;
}

int ComMessage_ReadValue(ComMessage *message, ComValue *value)
{
    return Buffer_ReadComValue(&message->body, value);
}

int ComMessage_WriteValue(ComMessage *message, const ComValue *value)
{
    return Buffer_AddComValue(&message->body, value);
}

/* ---- Callbacks ---- */

int ComMessage_SetCallback(ComMessage *message, ComMessageCallbackFunc function, void *context)
{
    // Takes the lowest free slot. With A, B and C set and A removed, a new D lands in slot 0 and
    // runs after C and B. Contexts are not compared, so setting one twice uses two slots and fires
    // twice.
    for (uint32_t i = 0; i < COMMESSAGE_CALLBACK_SLOTS; i++) {
        ComMessageCallback *slot = &message->callbacks[i];
        if (slot->function)
            continue;
        slot->function = function;
        slot->context = context;
        return 0;
    }
    return -1;
}

int ComMessage_GetCallback(ComMessage *message, void *context, ComMessageCallback **slot)
{
    /* A free slot holds a NULL context; matching it would hand a caller
     * looking for a NULL-context callback an empty slot instead. */
    for (uint32_t i = 0; i < COMMESSAGE_CALLBACK_SLOTS; i++) {
        ComMessageCallback *candidate = &message->callbacks[i];
        if (candidate->function && candidate->context == context) {
            *slot = candidate;
            return 0;
        }
    }
    return 1;
}

int ComMessage_RemoveCallback(ComMessage *message, void *context)
{
    // Goes through every slot instead of stopping at the first match, so a context registered more
    // than once is removed completely.
    for (uint32_t i = 0; i < COMMESSAGE_CALLBACK_SLOTS; i++) {
        ComMessageCallback *slot = &message->callbacks[i];
        if (slot->context == context) {
            slot->function = NULL;
            slot->context = NULL;
        }
    }
    return 0;
}

int ComMessage_EventCallback(ComMessage *message, int32_t event, ComMessage *reply, uint64_t now)
{
    /* Slots fill from 0, so walking down runs the latest callback first. */
    for (int32_t i = COMMESSAGE_CALLBACK_SLOTS - 1; i >= 0; i--) {
        ComMessageCallback *slot = &message->callbacks[i];
        if (!slot->function)
            continue;
        // After a result of 0 the loop reads the message again, so a callback that frees the
        // message must return non-zero.
        int result = slot->function(slot->context, event, message, reply, now);
        if (result != 0)
            return result;
    }
    return 0;
}

/* ---- Diagnostics ---- */

uint32_t ComMessage_GetHeaderCRC(ComMessage *message)
{
    ComValue *fields[] = {
        &message->id, &message->src, &message->dst, &message->network,
        &message->function, &message->channel, &message->method,
    };
    // The retry count enters through the seed: 0 gives FFFFFFFF and 1 gives FFFFFFFE, so a resend
    // of the same header gets a different seed.
    uLong crc = ~(uint32_t)message->retry;
    for (ComValue *field : fields) {
        const char *text = ComValue_ToString(field);
        // The terminating NUL is included and separates the fields; without it "ab" followed by
        // "c" would feed the same bytes as "a" followed by "bc".
        crc = crc32(crc, text, (uInt)strlen(text) + 1);
    }
    return (uint32_t)crc;
}

static const char *ComMessage_Name(const char *const *table, uint32_t count, int32_t code)
{
    // Codes are plain integers that may hold anything, so both ends are checked: with the 14 type
    // names, -1 and 14 both give "UNKNOWN".
    return code >= 0 && (uint32_t)code < count ? table[code] : "UNKNOWN";
}

static const char *ComMessage_Flag(uint8_t flag)
{
    return flag ? "True" : "False";
}

void ComMessage_Print(const char *label, ComMessage *message)
{
    printf("\r\n-----------%s-------------", label ? label : "");
    printf("type(%u): %s", (uint32_t)message->type,
           ComMessage_Name(ComMessage_Type_PRI, ComMessage_Type_COUNT, message->type));
    printf("state(%u): %s", (uint32_t)message->state,
           ComMessage_Name(ComMessage_State_PRI, ComMessage_State_COUNT, message->state));
    printf("proto(%u): %s", (uint32_t)message->proto,
           ComMessage_Name(ComMessage_ProtoType_PRI, ComMessage_ProtoType_COUNT, message->proto));
    printf("content(%u): %s", (uint32_t)message->content,
           ComMessage_Name(ComMessage_Content_PRI, ComMessage_Content_COUNT, message->content));
    printf("highSpeed: %s", ComMessage_Flag(message->highSpeed));
    printf("hops: %u", (uint32_t)message->hops);
    printf("retry: %u", (uint32_t)message->retry);
    printf("time: %llu (%s)", (unsigned long long)message->time,
           ms_time_to_string(NULL, message->time, 0, NULL, 0));
    const struct {
        const char *name;
        ComValue *value;
    } fields[] = {
        {"id", &message->id},           {"sequence", &message->sequence},
        {"network", &message->network}, {"src", &message->src},
        {"dst", &message->dst},         {"function", &message->function},
        {"channel", &message->channel}, {"method", &message->method},
        {"segment.id", &message->segment.id},
    };
    // Each text is printed before the next field is converted, so it need not outlive the next
    // ComValue_ToString call.
    for (const auto &field : fields)
        printf("%s: %s", field.name, ComValue_ToString(field.value));
    printf("segment.address: %u", message->segment.address);
    printf("segment.size = %u", message->segment.size);
    printf("cryptography.RSA_Signed: %s", ComMessage_Flag(message->cryptography.RSA_Signed));
    printf("cryptography.RSA_Validated: %s", ComMessage_Flag(message->cryptography.RSA_Validated));
    printf("cryptography.RSA_Encrypted: %s", ComMessage_Flag(message->cryptography.RSA_Encrypted));
    printf("cryptography.RSA_Decrypted: %s", ComMessage_Flag(message->cryptography.RSA_Decrypted));
    printf("cryptography.AES_Encrypted: %s", ComMessage_Flag(message->cryptography.AES_Encrypted));
    printf("cryptography.AES_Decrypted: %s", ComMessage_Flag(message->cryptography.AES_Decrypted));
    // BODY shows what is still unread from the read position, RAW further down the whole content.
    // After 4 bytes of a 10-byte body are read, they show 6 and 10 bytes.
    printf("BODY(%ub): ", message->body.unread);
    if (message->body.unread)
        hex_printf(message->body.readPtr, message->body.unread);
    printf("\r\nRAW(%ub): ", message->body.length);
    if (message->body.length)
        hex_printf(message->body.data, message->body.length);
    printf("\r\n-------------------------------");
}
