/*
 * Asks a time server for the time over UDP, one request at a time per client, without blocking on
 * the reply. NTPClient_Get opens the transport and arms the client; the worker then calls
 * NTPClient_Work, which goes through Connect, Send, Wait and Finish back to Idle and checks the
 * deadline before each step. A request that is not disposed on the way reports once through
 * NTPClient_End, with status 0 and Unix milliseconds or with status 1 and time 0. The server name
 * and port are shared by all clients.
 */
#include "Libs/UDP/NTPClient.h"

#include <stdio.h>
#include <string.h>

#include "Libs/Codec/Memory.h"
#include "Libs/Codec/Random.h"
#include "Libs/WAllocator/WAllocator.h"

NTPClient *g_NTPClient = NULL;

static char s_NTPClient_Server[NTPClient_SERVER_SIZE] = "pool.ntp.org";
static uint16_t s_NTPClient_Port = NTPClient_DEFAULT_PORT;

// Byte offsets of two timestamps in the packet. A server copies the transmit timestamp of the
// request into the origin field of its reply, which is how a reply is matched to its request.
static const uint32_t NTP_ORIGIN_AT = 24;
static const uint32_t NTP_TRANSMIT_AT = 40;
static const uint8_t NTP_MODE_SERVER = 4;
static const uint8_t NTP_LEAP_ALARM = 3;

int NTPClient_SetServer(const char *host, uint16_t port)
{
    // A name that does not fit with its terminator is refused rather than cut, and the previous
    // server stays set.
    if (host == NULL || host[0] == '\0' || strlen(host) >= sizeof(s_NTPClient_Server))
        return -1;
    snprintf(s_NTPClient_Server, sizeof(s_NTPClient_Server), "%s", host);
    s_NTPClient_Port = port;
    return 0;
}

int NTPClient_Initialize(NTPClient *client)
{
    if (client == NULL)
        return -1;
    // Overwrites the pointers without freeing anything, so it is meant for a record that owns no
    // transport or task yet.
    memset(client, 0, sizeof(*client));
    client->state = NTPClient_State_Idle;
    return 0;
}

int NTPClient_InitializePtr(NTPClient **out)
{
    if (out == NULL)
        return -1;
    NTPClient *client = (NTPClient *)WAllocator_Alloc(sizeof(NTPClient));
    if (client == NULL)
        return -1;
    if (NTPClient_Initialize(client) != 0) {
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int NTPClient_InitializeGlobal(void)
{
    if (g_NTPClient != NULL)
        return 1;
    return NTPClient_InitializePtr(&g_NTPClient) == 0 ? 0 : -1;
}

int NTPClient_Get(NTPClient *client, void *context, NTPClientCallback callback)
{
    if (client == NULL)
        client = g_NTPClient;
    if (client == NULL)
        return -2;
    // A running request keeps its context and callback. This also holds inside the callback, where
    // the state is not Idle yet, so a new request from there gets 1.
    if (client->state != NTPClient_State_Idle)
        return 1;
    if (UDPClient_InitializePtr(s_NTPClient_Server, s_NTPClient_Port, &client->udp) != 0)
        return -1;
    if (client->task == NULL)
        client->task = StateMachineWorker_CreateTask(client, NTPClient_Work, "NTPClient", "");
    if (client->task == NULL) {
        // The transport is released and the state is still Idle, so the next call can start
        // afresh.
        UDPClient_DisposePtr(&client->udp);
        return -3;
    }
    Random_Buffer(client->nonce, sizeof(client->nonce));
    // Zero means "not set": this function has no clock value, so the first NTPClient_Work sets the
    // deadline.
    client->deadline = 0;
    client->context = context;
    client->callback = callback;
    client->state = NTPClient_State_Connect;
    return 0;
}

/* The request's one callback; then finish, unless the callback disposed
 * the client. */
static void NTPClient_End(NTPClient *client, uint64_t now, int32_t status, uint64_t time)
{
    // The callback may call NTPClient_Dispose, which only marks the client while it has a task;
    // the test below keeps that mark. It must not call NTPClient_DisposePtr, which frees the
    // record at once although it is still read here.
    if (client->callback != NULL)
        client->callback(client, now, status, client->context, time);
    if (client->state != NTPClient_State_Disposed)
        client->state = NTPClient_State_Finish;
}

static void NTPClient_StepConnect(NTPClient *client, uint64_t now)
{
    int connected = UDPClient_Connect(client->udp);
    if (connected == ClientTransport_CONNECTED)
        client->state = NTPClient_State_Send;
    else if (connected != ClientTransport_NOT_YET)
        NTPClient_End(client, now, 1, 0);
}

static void NTPClient_StepSend(NTPClient *client, uint64_t now)
{
    memset(client->packet, 0, sizeof(client->packet));
    client->packet[0] = NTPClient_REQUEST_FLAGS;
    memcpy(client->packet + NTP_TRANSMIT_AT, client->nonce, sizeof(client->nonce));
    // A write that is not complete stays in Send and is repeated on the next call, until the
    // deadline set for connecting runs out.
    if (UDPClient_Write(client->udp, client->packet, NTPClient_PACKET_SIZE) != (int)NTPClient_PACKET_SIZE)
        return;
    client->deadline = now + NTPClient_REPLY_TIMEOUT_MS;
    client->state = NTPClient_State_Wait;
}

/* A server's answer to this very request (see the header). */
static int NTPClient_IsAnswer(const NTPClient *client)
{
    const uint8_t *reply = client->packet;
    static const uint8_t zero[8] = {0};
    // The low three bits are the mode and the top two the leap indicator: 0x24 is leap 0, mode 4
    // and passes, 0xE4 is leap 3 and is refused. Byte 1 is the stratum, where 0 marks a reply that
    // carries no usable time.
    if ((reply[0] & 0x07) != NTP_MODE_SERVER || (reply[0] >> 6) == NTP_LEAP_ALARM || reply[1] == 0)
        return 0;
    if (memcmp(reply + NTP_TRANSMIT_AT, zero, sizeof(zero)) == 0)
        return 0;
    // A late reply to an earlier request carries another nonce and fails here.
    return memcmp(reply + NTP_ORIGIN_AT, client->nonce, sizeof(client->nonce)) == 0;
}

static void NTPClient_StepWait(NTPClient *client, uint64_t now)
{
    if (UDPClient_Read(client->udp, client->packet, NTPClient_PACKET_SIZE) != (int)NTPClient_PACKET_SIZE)
        return;
    // A packet that does not match is dropped and the state stays Wait, so the right answer can
    // still arrive before the deadline.
    if (!NTPClient_IsAnswer(client))
        return;
    // Only the whole seconds are read, so the result is a multiple of 1000: a field of
    // NTPClient_UNIX_OFFSET + 10 gives 10000.
    uint32_t seconds = 0;
    Memory_ParseUInt32(client->packet + NTP_TRANSMIT_AT, &seconds);
    /* Modulo 2^32: an era-1 time (after February 2036) still comes out
     * as Unix seconds. */
    uint64_t unixMs = (uint64_t)(uint32_t)(seconds - NTPClient_UNIX_OFFSET) * 1000ULL;
    NTPClient_End(client, now, 0, unixMs);
}

static void NTPClient_StepFinish(NTPClient *client)
{
    UDPClient_DisposePtr(&client->udp);
    StateMachineWorker_DeleteTask(client->task);
    // NULL makes the next NTPClient_Get create a new task.
    client->task = NULL;
    client->context = NULL;
    client->callback = NULL;
    client->deadline = 0;
    client->state = NTPClient_State_Idle;
}

/* Every phase before the reply is bounded, so that a request always ends
 * and the next one can start. */
static int NTPClient_CheckDeadline(NTPClient *client, uint64_t now)
{
    // Relies on Connect, Send and Wait following one another in the enum. Idle, Finish and
    // Disposed have no deadline.
    if (client->state < NTPClient_State_Connect || client->state > NTPClient_State_Wait)
        return 0;
    // Connect and Send share this one limit; NTPClient_StepSend replaces it with the reply timeout
    // once the request is out.
    if (client->deadline == 0)
        client->deadline = now + NTPClient_CONNECT_TIMEOUT_MS;
    if (now < client->deadline)
        return 0;
    NTPClient_End(client, now, 1, 0);
    // Tells NTPClient_Work to skip the step, as the callback has already been called.
    return 1;
}

int NTPClient_Work(StateMachineTask *task, uint64_t now)
{
    NTPClient *client = (NTPClient *)task->ctx;
    if (NTPClient_CheckDeadline(client, now))
        return 0;
    switch (client->state) {
        case NTPClient_State_Connect:
            NTPClient_StepConnect(client, now);
            break;
        case NTPClient_State_Send:
            NTPClient_StepSend(client, now);
            break;
        case NTPClient_State_Wait:
            NTPClient_StepWait(client, now);
            break;
        case NTPClient_State_Finish:
            NTPClient_StepFinish(client);
            break;
        case NTPClient_State_Disposed:
            // The client is freed here, so nothing after this call may touch it.
            NTPClient_Internal_Dispose(client);
            break;
        default:
            break;
    }
    return 0;
}

void NTPClient_Internal_Dispose(NTPClient *client)
{
    if (client == NULL)
        return;
    // The task carries the client as its context, so it is deleted before the record is freed.
    if (client->task != NULL)
        StateMachineWorker_DeleteTask(client->task);
    UDPClient_DisposePtr(&client->udp);
    // Keeps a later NTPClient_Get with a NULL client from using the freed record; it gets -2
    // instead.
    if (client == g_NTPClient)
        g_NTPClient = NULL;
    WAllocator_Free(client);
}

void NTPClient_Dispose(NTPClient *client)
{
    if (client == NULL)
        return;
    /* Without a task nothing would ever free a record marked disposed. */
    if (client->task == NULL) {
        NTPClient_Internal_Dispose(client);
        return;
    }
    // Only marked here; the next NTPClient_Work frees it. A request cut off this way gets no
    // callback.
    client->state = NTPClient_State_Disposed;
}

void NTPClient_DisposePtr(NTPClient **client)
{
    if (client == NULL || *client == NULL)
        return;
    NTPClient *doomed = *client;
    *client = NULL;
    // Frees at once, even in the middle of a request, unlike NTPClient_Dispose.
    NTPClient_Internal_Dispose(doomed);
}

void NTPClient_DisposeGlobal(void)
{
    NTPClient_DisposePtr(&g_NTPClient);
}
