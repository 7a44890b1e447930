/* The auth-server client: one encrypted session to the cloud's key and
 * messaging service, and a local record of the private and public key
 * files for every key id the controller deals with (its own, its peers',
 * its owners'), loaded from "/etc/vexa/certs/<id>.private" and
 * "<id>.public".
 *
 * The session layer uses it to find the device's private key (to sign, to
 * answer "Sign" and to decrypt RSA-encrypted requests) and its peers'
 * public keys (to encrypt "Encrypt" and to verify signatures). */
#pragma once

#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

struct wComSession;
struct Auth_Client;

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
    uint64_t lastRequestAt;         /* monotonic ms */
    uint64_t lastUsedAt;            /* monotonic ms of the last look-up */
} Auth_ClientKey;

/* The record for the id, made when new (its key files loaded): 0, -1 no
 * auth client, -2 no record made. The flag is accepted and not used. The
 * record stays the client's. */
int Auth_Client_AddKey(const char *id, int32_t flag, Auth_ClientKey **out);
/* The record's private key unlocked in memory (owned by the record), or
 * NULL when there is no record or the key does not unlock. */
ComKey *Auth_Client_AddAndUnlockKey(const char *id, int32_t flag);
/* 0 found, 1 none, -1 no auth client. */
int Auth_Client_GetKey(const char *id, Auth_ClientKey **out);
/* Asks the auth server for its public key when the session's remote is the
 * server: 0 sent, 1 the remote is not the auth server, -1 the server id
 * does not parse, -2 no message, -3 not sent. */
int Auth_Client_RequestServerKey(struct wComSession *session);
/* Forgets every record (the files stay). */
void Auth_Client_DisposeGlobal(void);
