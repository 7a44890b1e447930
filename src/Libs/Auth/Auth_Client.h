/* The auth-server client: one encrypted wCom session to the cloud's key
 * and messaging service on its own cloud network, and a local record of
 * the private and public key files for every key id the controller deals
 * with (its own, its peers', its owners'), "/etc/vexa/certs/<id>.private"
 * and "<id>.public".
 *
 * Over the session it pins the server's own key ("PubKey", taken only when
 * the master key signed it), hands the server this device's public key when
 * asked ("SetPublicKey"), refreshes every record's public key from the
 * server every 60 s ("GetKey", taken only from the pinned server over the
 * encrypted session, and never over a key the controller must keep), and
 * sends notifications and mails for other components. While no encrypted
 * session exists it warns in the log, after 30 s and then every 60 s.
 *
 * The session layer uses the records to find the device's private key (to
 * sign, to answer "Sign", to decrypt) and its peers' public keys (to
 * encrypt "Encrypt", to verify signatures).
 *
 * Start and stop: after the cloud client (g_CloudClient, with "MainBus"),
 * Auth_Client_InitializeGlobal(); its task opens the network and the
 * session by itself. Online end to end is g_AuthClient->encryptedSession
 * != NULL (the authUp of CloudClient_CheckLink). Auth_Client_DisposeGlobal()
 * before CloudClient_DisposeGlobal(). Auth_Client_AddKey and
 * Auth_Client_GetKey create g_AuthClient when it does not exist yet.
 *
 * Single thread: the task, the session-event hook, the transport callbacks
 * and the scheduler job run one after another. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/EventHooks/EventHooks.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

struct wComSession;
struct CloudClientNetwork;
struct CloudClientSession;
struct StateMachineTask;
struct Auth_Client;

constexpr const char *Auth_Client_CONFIG_NETWORK = "d1a199ae-22d0-47fa-bcff-130f29a76cd5";
constexpr const char *Auth_Client_CONFIG_SERVERID = "53455256-0000-0000-0000-ba997c1990e9";

constexpr uint64_t Auth_Client_ATTEMPT_PERIOD = 1000;       /* network and session attempts */
constexpr uint64_t Auth_Client_SETPUBLICKEY_HOLD = 4000;    /* next attempt after "SetPublicKey" */
constexpr uint64_t Auth_Client_FIRST_WARNING = 30000;
constexpr uint64_t Auth_Client_WARNING_PERIOD = 60000;
constexpr uint64_t Auth_Client_REQUEST_TIMEOUT = 4000;
constexpr uint64_t Auth_ClientKey_REFRESH_PERIOD = 60000;
constexpr uint64_t Auth_ClientKey_FETCH_LIMIT = 30000;      /* a "GetKey" out longer is forgotten */
constexpr uint64_t Auth_Client_MAIL_RETRY = 1000;
constexpr uint32_t Auth_Client_MAIL_RETRIES = 60;

/* Key records kept at a time: a signer the controller has never seen gets
 * a record, so a flood of unknown signers would otherwise grow the list
 * without end. At the limit the record used least recently goes first. */
constexpr int32_t Auth_Client_MAX_KEYS = 64;

typedef struct Auth_ClientKey {
    struct Auth_Client *client;
    uuid keyId;
    ComPrivateKey privateKey;       /* from "<id>.private" when it exists */
    ComPublicKey publicKey;         /* from "<id>.public" when it exists */
    int32_t fetchState;             /* 0 idle, 1 a "GetKey" is out */
    uint64_t refreshPeriod;         /* ms */
    uint64_t lastRequestAt;         /* monotonic ms of the last "GetKey" or of its end; 0 at first */
    uint64_t lastUsedAt;            /* monotonic ms of the last look-up */
} Auth_ClientKey;

typedef struct Auth_Client {
    struct CloudClientNetwork *network;     /* the auth network, made by the task */
    struct CloudClientSession *session;     /* to the server, opened by the task */
    EventHook *hook;                        /* on the session's hooks */
    struct wComSession *encryptedSession;   /* the session's encrypted child while encryption is up */
    LinkedList keys;                        /* Auth_ClientKey, owned */
    struct StateMachineTask *task;          /* "Auth_Client" */
    uint64_t nextAttemptAt;
    ComValue networkId;                     /* UUID Auth_Client_CONFIG_NETWORK */
    ComValue serverId;                      /* UUID Auth_Client_CONFIG_SERVERID */
    uint64_t missingSince;                  /* 0 while an encrypted session exists */
    uint64_t nextWarningAt;
    uint32_t unansweredPubKey;              /* "PubKey" time-outs since the last encryption */
    LinkedList mails;                       /* mails waiting for the session, so dispose can cancel them */
} Auth_Client;

extern Auth_Client *g_AuthClient;

/* Client */
/* 0, -1 the certs folder cannot be created, -2 the server id and -3 the
 * network id do not parse (logged). */
int Auth_Client_Initialize(Auth_Client *client);
/* 0, -1 no memory, -2 failed (logged). */
int Auth_Client_InitializePtr(Auth_Client **client);
/* 0 g_AuthClient exists or was made, else the failure. */
int Auth_Client_InitializeGlobal(void);

/* The task's step (context: the client). */
int Auth_Client_Work(struct StateMachineTask *task, uint64_t now);
/* The step itself, for a caller that holds the client. */
void Auth_Client_Step(Auth_Client *client, uint64_t now);
/* The session's event hook (wComSessionEvent): 0. */
int Auth_Client_SessionEvent(EventHooks *hooks, int event, EventHook *hook, void *data);

/* Asks the server for its public key when the session's remote is the
 * auth server: 0 sent, 1 the remote is not the auth server, -1 the server
 * id does not parse, -2 no message, -3 not sent (destroyed). */
int Auth_Client_RequestServerKey(struct wComSession *session);
/* Message callbacks (context: the client, or the key record for GetKey). */
int Auth_Client_PubKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now);
int Auth_Client_SetPublicKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply,
                                      uint64_t now);
int Auth_Client_SendMail_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now);
int Auth_Client_SendNotification_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply,
                                          uint64_t now);

/* Keys */
/* The record for the id, made when new, else its key files loaded again:
 * 0, -1 no auth client (logged), -2 no record made. The flag is accepted
 * and not used. The record stays the client's. */
int Auth_Client_AddKey(const char *id, int32_t flag, Auth_ClientKey **out);
/* The record's private key unlocked in memory (owned by the record), or
 * NULL when there is no record or the key does not unlock. */
ComKey *Auth_Client_AddAndUnlockKey(const char *id, int32_t flag);
/* By the id's text: 0 found, 1 none, -1 no auth client (logged). */
int Auth_Client_GetKey(const char *id, Auth_ClientKey **out);
/* Unlinks the record, deletes its two key files and disposes it. */
void Auth_Client_RemoveKey(const char *id);

/* Notifications and mail */
/* 0 sent, -1 no network, -2 no session, -3 no message, -4 not sent. The
 * extended form carries count texts (at most 255; none for a negative
 * count or no list; a missing text goes empty). */
int Auth_Client_SendNotification(Auth_Client *client, const uint8_t recipient[16], const char *subject,
                                 const char *body);
int Auth_Client_SendNotificationEx(Auth_Client *client, const uint8_t recipient[16], const char *subject,
                                   const char *body, const char *const *texts, int32_t count);
/* Queued for the session (tried every second, dropped after 60 s
 * offline): 0 queued, -1 no client or no network, -2 no session, -3 no
 * memory, -4 a text could not be copied, -5 the job could not be
 * scheduled. */
int Auth_Client_SendMail(Auth_Client *client, const char *recipient, const char *subject, const char *body);

/* Disposes every key record, unhooks and closes the session, removes the
 * network from g_CloudClient, deletes the task. */
void Auth_Client_Dispose(Auth_Client *client);
void Auth_Client_DisposePtr(Auth_Client **client);
void Auth_Client_DisposeGlobal(void);

/* Checks a record's signature with the built-in master key: 0 verified
 * (validated set), -1 the master record is unavailable (its load result in
 * *loadResult: -100 loaded without a key), -2 it does not verify. masterId
 * gets the master id's text. */
int Auth_Client_VerifyByMaster(ComPublicKey *record, char masterId[UUID_STRING_SIZE], int *loadResult);

/* Key records */
/* Loads both files when present. 0, -1 the id is not a uuid or the private
 * record cannot be made, -2 the public record cannot be made. */
int Auth_ClientKey_Initialize(Auth_ClientKey *key, Auth_Client *client, const char *id, int32_t flag);
/* 0, -1 no memory or the id failed, -2 the public record failed. */
int Auth_ClientKey_InitializePtr(Auth_Client *client, const char *id, int32_t flag, Auth_ClientKey **out);
/* The "GetKey" refresh. */
void Auth_ClientKey_Work(Auth_ClientKey *key, uint64_t now);
int Auth_ClientKet_GetKey_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now);
/* 0, -1 the ".public" file was not removed, -2 the ".private" file was not. */
int Auth_ClientKey_Delete(Auth_ClientKey *key);
/* Drops its callbacks from messages in flight and disposes both records. */
void Auth_ClientKey_Dispose(Auth_ClientKey *key);
void Auth_ClientKey_DisposePtr(Auth_ClientKey **key);
