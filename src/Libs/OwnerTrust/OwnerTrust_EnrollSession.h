/* The enrolment engine's channel to the app that holds the code, before
 * the app has any relationship with the controller: both sides derive a
 * temporary network id from the code (uuid v5 of the 16 characters under
 * the namespace 6f1c2a3e-4d5b-4c6a-9e7f-2b3c4d5e6f70), the controller joins
 * that network on its cloud connection and opens the session
 * "STRING(OwnerTrust)", channel "UI8(0)" on it. The first app whose message
 * the engine accepts becomes the only peer the session listens to.
 *
 * Opened and closed by the enrolment window. A close asked for while a
 * received message is being handled waits for the next work step, which
 * first sends what the engine has queued (a claim is always answered),
 * then closes.
 *
 * Main thread only. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

struct ComMessage;
struct ComValue;
struct wComSession;

constexpr int32_t OWNERTRUST_ENROLL_SESSION_MTU = 2048;
constexpr uint32_t OWNERTRUST_ENROLL_FRAME_SIZE = 4097;
constexpr uint64_t OWNERTRUST_ENROLL_SEND_TIMEOUT_MS = 2000;
constexpr int OWNERTRUST_ENROLL_SENDS_PER_STEP = 4;

/* 0; -1 null or not a canonical code; -2 namespace or hash failure. */
int OwnerTrust_EnrollSession_NetworkIdFromCode(const char *code, uuid *out);
/* 0; -1 the code gives no network id or value; -2 the engine's MTU could
 * not be set to 2048; -3 no cloud client or the network cannot be joined;
 * -4 the session cannot be opened (the network is left again). */
int OwnerTrust_EnrollSession_Open(const char *code);
void OwnerTrust_EnrollSession_Close(void);                  /* deferred during a receive */
void OwnerTrust_EnrollSession_Work(uint64_t now);
int OwnerTrust_EnrollSession_IsOpen(void);
/* 1 while the session is open and its network's messages can travel (the
 * carrier's link is up); 0 once either is gone. */
int OwnerTrust_EnrollSession_ChannelUp(void);
int OwnerTrust_EnrollSession_GetNetworkId(uuid *out);       /* 0, -1 closed */
int OwnerTrust_EnrollSession_HoldPredicate(void *context);  /* the engine's SessionActive */
int OwnerTrust_EnrollSession_TransportPredicate(void *context);   /* 1 while open */
/* The session's MessageReceived: 1 when the engine took the message. */
int OwnerTrust_EnrollSession_Received(void *context, struct ComMessage *message, uint64_t now);

/* Where the temporary network lives: joined on the cloud client, its
 * session opened with function "STRING(OwnerTrust)" and channel "UI8(0)",
 * and left again (which disposes the session). Join: 0; -3 no cloud
 * client or the network cannot be joined; -4 the session cannot be opened
 * (the network is left again). Up: 1 while the joined network's messages
 * can travel; NULL when they always can. */
typedef struct OwnerTrustEnrollNetwork {
    int (*join)(struct ComValue *networkId, void **network, struct wComSession **session);
    void (*leave)(void **network);
    int (*up)(void *network);
} OwnerTrustEnrollNetwork;

/* The cloud client's joins and leaves. */
extern const OwnerTrustEnrollNetwork g_OwnerTrustEnrollCloud;
/* Tests only: another carrier for the temporary network (NULL: the cloud). */
void OwnerTrust_EnrollSession_SetNetwork(const OwnerTrustEnrollNetwork *network);
