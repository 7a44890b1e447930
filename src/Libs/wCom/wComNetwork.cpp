#include "Libs/wCom/wComNetwork.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>
#include <string.h>

/* A fixed part that did not fit: the body has no room for a header at all. */
constexpr int wComNetwork_BUILD_FIXED_FAILED = -15;

/* The seven optional header fields after the sequence, in wire order, with
 * their presence bit and the codes of a failed write and a failed read. */
struct wComNetworkField {
    ComValue ComMessage::*field;
    uint8_t bit;
    int buildCode;
    int parseCode;
};

static const wComNetworkField wComNetwork_Fields[] = {
    {&ComMessage::id, wComNetwork_HAS_ID, -1, -4},
    {&ComMessage::sequence, wComNetwork_HAS_SEQUENCE, -2, -5},
    {&ComMessage::network, wComNetwork_HAS_NETWORK, -3, -6},
    {&ComMessage::src, wComNetwork_HAS_SRC, -6, -7},
    {&ComMessage::dst, wComNetwork_HAS_DST, -7, -8},
    {&ComMessage::function, wComNetwork_HAS_FUNCTION, -4, -9},
    {&ComMessage::channel, wComNetwork_HAS_CHANNEL, -5, -10},
    {&ComMessage::method, wComNetwork_HAS_METHOD, -8, -11},
};

int wComNetwork_Initialize(wComNetwork *network)
{
    if (network == nullptr)
        return -1;
    memset(network, 0, sizeof(*network));
    network->utcSync = 1;
    return 0;
}

int wComNetwork_InitializePtr(wComNetwork **network)
{
    if (network == nullptr)
        return -1;
    wComNetwork *created = (wComNetwork *)WAllocator_Alloc(sizeof(wComNetwork));
    if (created == nullptr)
        return -1;
    if (wComNetwork_Initialize(created) != 0) {
        WAllocator_Free(created);
        return -2;
    }
    *network = created;
    return 0;
}

void wComNetwork_Dispose(wComNetwork *network)
{
    (void)network;
}

void wComNetwork_DisposePtr(wComNetwork **network)
{
    if (network == nullptr || *network == nullptr)
        return;
    wComNetwork_Dispose(*network);
    WAllocator_Free(*network);
    *network = nullptr;
}

static int wComNetwork_IsSegmented(const ComMessage *message)
{
    return message->segment.id.type != NONE;
}

static int wComNetwork_HasCrypto(const ComMessage *message)
{
    return message->cryptography.RSA_Signed || message->cryptography.RSA_Encrypted ||
           message->cryptography.AES_Encrypted;
}

static uint8_t wComNetwork_PresenceBits(const ComMessage *message)
{
    uint8_t bits = wComNetwork_HAS_SEQUENCE;
    for (const wComNetworkField &entry : wComNetwork_Fields)
        if ((message->*entry.field).type != NONE)
            bits |= entry.bit;
    return bits;
}

uint32_t wComNetwork_GetHeaderSize(ComMessage *message)
{
    if (message->sequence.type == NONE) {
        ComValue_Clear(&message->sequence);
        message->sequence.type = UI64;
    }
    uint32_t size = wComNetwork_FIXED_SIZE + 1 + ComValue_GetSize(&message->sequence);
    for (const wComNetworkField &entry : wComNetwork_Fields) {
        if (entry.field == &ComMessage::sequence)
            continue;
        ComValue *value = &(message->*entry.field);
        if (value->type != NONE)
            size += 1 + ComValue_GetSize(value);
    }
    if (wComNetwork_IsSegmented(message))
        size += 9 + ComValue_GetSize(&message->segment.id);
    if (wComNetwork_HasCrypto(message))
        size += 2;
    return size;
}

int wComNetwork_GetMaxSize(void *context, ComMessage *message)
{
    wComNetwork *network = (wComNetwork *)context;
    int room = wComLowerLayer_GetMaxSize(network != nullptr ? &network->lower : nullptr, message);
    if (message == nullptr)
        return room;
    int size = room - (int)wComNetwork_GetHeaderSize(message);
    return size < 0 ? 0 : size;
}

static int wComNetwork_AddFixed(Buffer *body, const ComMessage *message)
{
    uint8_t flags = 0;
    if (wComNetwork_IsSegmented(message))
        flags |= wComNetwork_FLAG_SEGMENTED;
    if (message->highSpeed)
        flags |= wComNetwork_FLAG_HIGHSPEED;
    if (wComNetwork_HasCrypto(message))
        flags |= wComNetwork_FLAG_CRYPTO;
    /* Saturating, so that a count at the top can never wrap back under the
     * bus's hop limit. */
    uint8_t hops = message->hops == UINT8_MAX ? UINT8_MAX : (uint8_t)(message->hops + 1);
    uint8_t fixed[wComNetwork_FIXED_SIZE] = {
        wComNetwork_VERSION, wComNetwork_PresenceBits(message), flags, hops,
        (uint8_t)message->type, (uint8_t)message->proto, (uint8_t)message->content,
    };
    return Buffer_AddBuffer(body, fixed, sizeof(fixed));
}

int wComNetwork_BuildMessage(wComNetwork *network, ComMessage *out, ComMessage *message)
{
    (void)network;
    ComMessage_Set(out, message);
    Buffer *body = &out->body;
    if (wComNetwork_AddFixed(body, message) != 0)
        return wComNetwork_BUILD_FIXED_FAILED;
    for (const wComNetworkField &entry : wComNetwork_Fields) {
        const ComValue *value = &(message->*entry.field);
        /* The sequence always travels, a NONE one as its type byte alone. */
        if (value->type == NONE && entry.field != &ComMessage::sequence)
            continue;
        if (Buffer_AddComValue(body, value) != 0)
            return entry.buildCode;
    }
    if (wComNetwork_IsSegmented(message)) {
        if (Buffer_AddComValue(body, &message->segment.id) != 0)
            return -9;
        if (Buffer_AddUInt32(body, message->segment.address) != 0)
            return -10;
        if (Buffer_AddUInt32(body, message->segment.size) != 0)
            return -11;
    }
    if (wComNetwork_HasCrypto(message)) {
        if (Buffer_AddUInt8(body, wComNetwork_CRYPTO_VERSION) != 0)
            return -12;
        uint8_t bits = 0;
        if (message->cryptography.RSA_Signed)
            bits |= wComNetwork_CRYPTO_RSA_SIGNED;
        if (message->cryptography.RSA_Encrypted)
            bits |= wComNetwork_CRYPTO_RSA_ENCRYPTED;
        if (message->cryptography.AES_Encrypted)
            bits |= wComNetwork_CRYPTO_AES_ENCRYPTED;
        if (Buffer_AddUInt8(body, bits) != 0)
            return -13;
    }
    if (message->body.length != 0 && Buffer_AddBuffer(body, message->body.data, message->body.length) != 0) {
        ComMessage_Print("wComNetwork_BuildMessage", message);
        return -14;
    }
    return 0;
}

int wComNetwork_NextMessage(void *context, ComMessage *out, uint64_t now)
{
    wComNetwork *network = (wComNetwork *)context;
    if (network->upper.NextMessage == nullptr)
        return 0;
    uint8_t area[wComNetwork_PAYLOAD_AREA];
    ComMessage local;
    ComMessage_Initialize(&local, ComMessage_Type_UnAck, 0);
    Buffer_Set(&local.body, area, sizeof(area));
    int produced = network->upper.NextMessage(network->upper.context, &local, now);
    int built = produced == 1 ? wComNetwork_BuildMessage(network, out, &local) : -1;
    /* Frees nothing unless the layer above swapped in a body of its own. */
    ComMessage_Dispose(&local);
    return built == 0 ? 1 : 0;
}

/* Reads the time of a "UTC" message; 0 when it holds none. */
static int wComNetwork_ReadUTC(Buffer *body, uint64_t *value)
{
    uint8_t format;
    if (Buffer_ReadUInt8(body, &format) != 0)
        return 0;
    if (format == wComNetwork_UTC_UINT64)
        return Buffer_ReadUInt64(body, value) == 0;
    if (format != wComNetwork_UTC_DOUBLE)
        return 0;
    double ms;
    if (Buffer_ReadDouble(body, &ms) != 0)
        return 0;
    /* Converting a NaN, a negative or a too large double is undefined: such
     * a time does not read. */
    if (!(ms >= 0.0) || ms >= 18446744073709551616.0)
        return 0;
    *value = (uint64_t)ms;
    return 1;
}

static void wComNetwork_ApplyUTC(wComNetwork *network, ComMessage *message, uint64_t now)
{
    if (!network->utcSync)
        return;
    uint64_t value;
    if (!wComNetwork_ReadUTC(&message->body, &value))
        return;
    int64_t offset = (int64_t)(SystemTimeMS(nullptr) - value);
    if (network->utcCount == 0) {
        network->utcMinOffset = offset;
        network->utcMaxOffset = offset;
    } else {
        if (offset < network->utcMinOffset)
            network->utcMinOffset = offset;
        if (offset > network->utcMaxOffset)
            network->utcMaxOffset = offset;
    }
    network->utcCount++;
    network->utcLastOffset = offset;
    network->utcLastAt = now;
    SetSystemTimeMS(&value);
}

static int wComNetwork_IsUTC(const ComMessage *message)
{
    static const char utc[] = "UTC";
    return message->type == ComMessage_Type_Service && message->network.type == NONE &&
           message->src.type == NONE && message->dst.type == NONE && message->method.type == STRING &&
           memcmp(message->method.value, utc, sizeof(utc)) == 0;
}

/* Header fields from the body's read position; 0 or a negative code. */
static int wComNetwork_ParseHeader(ComMessage *message, uint8_t presence, uint8_t flags)
{
    Buffer *body = &message->body;
    for (const wComNetworkField &entry : wComNetwork_Fields) {
        ComValue *value = &(message->*entry.field);
        if (!(presence & entry.bit)) {
            ComValue_Clear(value);
            continue;
        }
        if (Buffer_ReadComValue(body, value) != 0)
            return entry.parseCode;
    }
    if (flags & wComNetwork_FLAG_SEGMENTED) {
        if (Buffer_ReadComValue(body, &message->segment.id) != 0)
            return -12;
        if (Buffer_ReadUInt32(body, &message->segment.address) != 0)
            return -13;
        if (Buffer_ReadUInt32(body, &message->segment.size) != 0)
            return -14;
    } else {
        ComValue_Clear(&message->segment.id);
        message->segment.address = 0;
        message->segment.size = 0;
    }
    memset(&message->cryptography, 0, sizeof(message->cryptography));
    memset(message->signerId, 0, sizeof(message->signerId));
    if (!(flags & wComNetwork_FLAG_CRYPTO))
        return 0;
    uint8_t version, bits;
    if (Buffer_ReadUInt8(body, &version) != 0)
        return -15;
    if (version != wComNetwork_CRYPTO_VERSION)
        return -16;
    if (Buffer_ReadUInt8(body, &bits) != 0)
        return -17;
    if (bits & ~(wComNetwork_CRYPTO_RSA_SIGNED | wComNetwork_CRYPTO_RSA_ENCRYPTED | wComNetwork_CRYPTO_AES_ENCRYPTED))
        return -18;
    message->cryptography.RSA_Signed = (bits & wComNetwork_CRYPTO_RSA_SIGNED) ? 1 : 0;
    message->cryptography.RSA_Encrypted = (bits & wComNetwork_CRYPTO_RSA_ENCRYPTED) ? 1 : 0;
    message->cryptography.AES_Encrypted = (bits & wComNetwork_CRYPTO_AES_ENCRYPTED) ? 1 : 0;
    return 0;
}

int wComNetwork_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    wComNetwork *network = (wComNetwork *)context;
    Buffer *body = &message->body;
    uint8_t version;
    if (Buffer_ReadUInt8(body, &version) != 0 || version == 0)
        return 0;
    uint8_t presence, flags;
    if (body->unread < 2)
        return -1;
    Buffer_ReadUInt8(body, &presence);
    Buffer_ReadUInt8(body, &flags);
    uint8_t fixed[4];
    if (body->unread < sizeof(fixed))
        return -2;
    Buffer_ReadBuffer(body, fixed, sizeof(fixed));
    if (fixed[3] > ComMessage_Content_JSON)
        return -3;
    message->hops = fixed[0];
    message->type = fixed[1];
    message->proto = fixed[2];
    message->content = fixed[3];
    message->highSpeed = (flags & wComNetwork_FLAG_HIGHSPEED) ? 1 : 0;
    int parsed = wComNetwork_ParseHeader(message, presence, flags);
    if (parsed != 0)
        return parsed;
    if (wComNetwork_IsUTC(message)) {
        wComNetwork_ApplyUTC(network, message, now);
        return 1;
    }
    message->time = now;
    if (network->upper.MessageReceived == nullptr)
        return 0;
    return network->upper.MessageReceived(network->upper.context, message, now) == 1 ? 1 : 0;
}

void wComNetwork_TakeUTCStats(wComNetwork *network, wComNetworkUTCStats *out)
{
    out->count = network->utcCount;
    out->lastOffset = network->utcLastOffset;
    out->minOffset = network->utcMinOffset;
    out->maxOffset = network->utcMaxOffset;
    out->lastAt = network->utcLastAt;
    network->utcCount = 0;
}
