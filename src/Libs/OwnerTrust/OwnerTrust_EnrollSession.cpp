/*
 * Runs the temporary network session through which an app enrols with a one-time code, and carries
 * messages between it and the enrolment engine. Open derives the network id from the code, joins
 * through the current carrier and installs the receive handler. Received passes matching messages
 * to the engine and binds the first accepted peer, while Work fetches the engine's replies and
 * sends them to that peer. A close asked for during a receive is put off to the next Work, so Work
 * must keep being called.
 */
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"

#include <mbedtls/platform_util.h>

#include <stdio.h>
#include <string.h>

static const char *TAG = "OwnerTrust";

// Has to stay unchanged: other bytes would turn the same code into a different network id, and the
// two ends would not meet.
static const uint8_t ENROLL_NETWORK_NAMESPACE[UUID_SIZE] = {
    0x6f, 0x1c, 0x2a, 0x3e, 0x4d, 0x5b, 0x4c, 0x6a, 0x9e, 0x7f, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70,
};
constexpr uint32_t ENROLL_SEGMENT_HEADROOM = 12;

static uint8_t s_Open;
static uuid s_NetId;
static ComValue s_NetValue;
static void *s_Network;
static wComSession *s_Session;
static ComValue s_PeerId;
// Each outgoing message is built here and wiped once copied or dropped, so its content does not
// linger in static memory.
static uint8_t s_Frame[OWNERTRUST_ENROLL_FRAME_SIZE];
static uint8_t s_InReceive;
static uint8_t s_CloseDeferred;
static const OwnerTrustEnrollNetwork *s_Carrier = &g_OwnerTrustEnrollCloud;

// A version 5 UUID depends only on namespace and name, so whoever knows the code arrives at the
// same network. Non-canonical spellings are refused because they would give another id.
int OwnerTrust_EnrollSession_NetworkIdFromCode(const char *code, uuid *out)
{
    if (!code || !out || !OwnerTrust_Passcode_IsCanonical(code))
        return -1;
    return uuid_GenerateV5(out, ENROLL_NETWORK_NAMESPACE, code, (int)OWNERTRUST_CODE_LENGTH) == 0 ? 0 : -2;
}

int OwnerTrust_EnrollSession_IsOpen(void)
{
    return s_Open;
}

int OwnerTrust_EnrollSession_GetNetworkId(uuid *out)
{
    if (!s_Open || !out)
        return -1;
    uuid_Copy(out, &s_NetId);
    return 0;
}

int OwnerTrust_EnrollSession_HoldPredicate(void *context)
{
    (void)context;
    return OwnerTrust_Enrollment_SessionActive();
}

// A carrier without an up function counts as up for as long as the session is open.
int OwnerTrust_EnrollSession_ChannelUp(void)
{
    return s_Open && (!s_Carrier->up || s_Carrier->up(s_Network));
}

int OwnerTrust_EnrollSession_TransportPredicate(void *context)
{
    (void)context;
    return s_Open;
}

// Call this while no session is open: closing hands the joined network to whichever carrier is set
// at that moment. NULL selects the cloud carrier again.
void OwnerTrust_EnrollSession_SetNetwork(const OwnerTrustEnrollNetwork *network)
{
    s_Carrier = network ? network : &g_OwnerTrustEnrollCloud;
}

// 0 open; -1 bad code or id; -2 the MTU was refused; -3 the network could not be joined; -4 no
// session. An earlier session is closed first, and the static state is filled in only after
// joining has succeeded.
int OwnerTrust_EnrollSession_Open(const char *code)
{
    OwnerTrust_EnrollSession_Close();
    uuid id;
    if (OwnerTrust_EnrollSession_NetworkIdFromCode(code, &id) != 0)
        return -1;
    OwnerTrust_Enrollment_Reset();
    if (OwnerTrust_Enrollment_SetMtu(OWNERTRUST_ENROLL_SESSION_MTU) != 0) {
        NLOG_ERR(TAG, "EnrollSession: could not set the session MTU");
        return -2;
    }
    char text[8 + UUID_STRING_SIZE];
    snprintf(text, sizeof text, "UUID(%s)", id.text);
    ComValue value;
    if (ComValue_Parse(text, &value) <= 0 || value.type != UUID)
        return -1;
    void *network = NULL;
    wComSession *session = NULL;
    int result = s_Carrier->join(&value, &network, &session);
    if (result == -4 || (result == 0 && !session)) {
        NLOG_ERR(TAG, "EnrollSession: could not open the session");
        return -4;
    }
    if (result != 0)
        return -3;
    session->handlers.context = NULL;
    session->handlers.NextMessage = NULL;
    session->handlers.JSONMessageReceived = NULL;
    session->handlers.MessageReceived = OwnerTrust_EnrollSession_Received;
    memset(s_Frame, 0, sizeof s_Frame);
    ComValue_Clear(&s_PeerId);
    uuid_Copy(&s_NetId, &id);
    s_NetValue = value;
    s_Network = network;
    s_Session = session;
    s_Open = 1;
    s_CloseDeferred = 0;
    OwnerTrust_Enrollment_SetTransportPredicate(OwnerTrust_EnrollSession_TransportPredicate, NULL);
    return 0;
}

static void EnrollSession_CloseNow(void)
{
    s_CloseDeferred = 0;
    if (!s_Open)
        return;
    OwnerTrust_Enrollment_Reset();
    OwnerTrust_Enrollment_SetTransportPredicate(NULL, NULL);
    // The handlers are cleared while the session still exists, as leaving the network may dispose
    // of it.
    if (s_Session)
        memset(&s_Session->handlers, 0, sizeof s_Session->handlers);
    mbedtls_platform_zeroize(s_Frame, sizeof s_Frame);
    ComValue_Clear(&s_PeerId);
    ComValue_Clear(&s_NetValue);
    uuid_Clear(&s_NetId);
    s_Session = NULL;
    s_Open = 0;
    // The statics already say closed when the carrier is called, so anything it calls back into
    // finds no open session.
    void *network = s_Network;
    s_Network = NULL;
    s_Carrier->leave(&network);
}

// While the engine is handling a message, closing would reset it and remove the session underneath
// the running call, so only a flag is set.
void OwnerTrust_EnrollSession_Close(void)
{
    if (s_InReceive) {
        s_CloseDeferred = 1;
        return;
    }
    EnrollSession_CloseNow();
}

static int EnrollSession_Belongs(const ComMessage *message)
{
    if (!s_Open || !message || message->network.type != UUID || memcmp(message->network.value, s_NetId.data, UUID_SIZE))
        return 0;
    if (message->src.type != UUID || !OwnerTrust_UM_IsOpen())
        return 0;
    // Until a peer is bound, any sender on this network is let through to the engine; afterwards
    // only the bound one is.
    return s_PeerId.type == NONE || memcmp(s_PeerId.value, message->src.value, UUID_SIZE) == 0;
}

int OwnerTrust_EnrollSession_Received(void *context, ComMessage *message, uint64_t now)
{
    (void)context;
    (void)now;
    if (!EnrollSession_Belongs(message))
        return 0;
    s_InReceive = 1;
    int result = OwnerTrust_Enrollment_MessageReceived(message, NULL, SystemMonotonicMS(NULL));
    s_InReceive = 0;
    // The sender is bound only when the engine answers exactly 1, so a stranger's rejected message
    // cannot claim the session.
    if (result == 1 && s_PeerId.type == NONE && !s_CloseDeferred && s_Session) {
        s_PeerId = message->src;
        wComSession_SetRemoteID(s_Session, &s_PeerId);
    }
    return result > 0 ? 1 : 0;
}

/* One outgoing message from the engine to the bound peer: 1 sent, 0 stop. */
static int EnrollSession_SendOne(uint64_t now)
{
    ComMessage scratch;
    ComMessage_Clear(&scratch);
    scratch.type = ComMessage_Type_UnAck;
    Buffer_Set(&scratch.body, s_Frame, sizeof s_Frame);
    if (!OwnerTrust_Enrollment_NextMessage(&scratch, NULL, now))
        return 0;
    uint32_t length = scratch.body.length;
    // Replies go to the bound peer only; without one there is no address to send to, and the frame
    // is wiped.
    if (s_PeerId.type == NONE || scratch.method.type != STRING) {
        NLOG_WRN(TAG, "EnrollSession: a reply with no bound peer was dropped");
        mbedtls_platform_zeroize(s_Frame, sizeof s_Frame);
        return 0;
    }
    const char *method = (const char *)scratch.method.value;
    ComMessage *out = NULL;
    if (wComSession_CreateMessage(s_Session, &s_PeerId, ComMessage_Type_UnAck, method, (int32_t)length, &out) != 0) {
        NLOG_WRN(TAG, "EnrollSession: could not create the outbound message (queue full?)");
        mbedtls_platform_zeroize(s_Frame, sizeof s_Frame);
        return 0;
    }
    out->content = 0;
    Buffer_AddBuffer(&out->body, s_Frame, length);
    mbedtls_platform_zeroize(s_Frame, sizeof s_Frame);
    int maxSize = s_Session->device && s_Session->device->transport
                      ? wComTransport_GetMaxSize(s_Session->device->transport, out)
                      : 500;
    // A message that does not fit the transport with 12 bytes to spare gets a send count of 3
    // instead of 1. With the fallback of 500, 488 bytes give 1 and 489 give 3. The signed 64-bit
    // arithmetic keeps a limit below 12 from wrapping round.
    int32_t sends = (int64_t)length > (int64_t)maxSize - ENROLL_SEGMENT_HEADROOM ? 3 : 1;
    int result = wComSession_SendMessage(s_Session, out, OWNERTRUST_ENROLL_SEND_TIMEOUT_MS, sends, NULL, NULL);
    if (result != 0) {
        NLOG_WRN(TAG, "EnrollSession: wComSession_SendMessage(%s, %i B): %i", method, (int)length, result);
        wComSession_DestroyMessage(s_Session, out);
        return 0;
    }
    return 1;
}

// The limit per step keeps a long queue from holding up the caller; the rest follows in later
// steps.
static void EnrollSession_Flush(uint64_t now)
{
    for (int i = 0; i < OWNERTRUST_ENROLL_SENDS_PER_STEP; i++)
        if (!EnrollSession_SendOne(now))
            break;
}

void OwnerTrust_EnrollSession_Work(uint64_t now)
{
    if (s_CloseDeferred) {
        /* what the engine queued while the close waited (the claim's
         * answer) still reaches the peer before the session goes */
        if (s_Open)
            EnrollSession_Flush(now);
        EnrollSession_CloseNow();
        return;
    }
    if (!s_Open)
        return;
    // Once the user management window is shut the session ends too, but replies already queued get
    // one last flush.
    if (!OwnerTrust_UM_IsOpen()) {
        EnrollSession_Flush(now);
        EnrollSession_CloseNow();
        return;
    }
    EnrollSession_Flush(now);
}
