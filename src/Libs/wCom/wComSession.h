/* A conversation endpoint on a wComDevice. Every component that talks to
 * clients or cloud services owns one (or a spawned child of the core
 * session) and fills its handlers. The session gives the messages it makes
 * its function, channel and remote; turns received JSON requests into
 * handler calls and their results into JSON replies; carries spawned
 * children that share its function and are told apart by channel; holds
 * encrypted sessions open with the "CF" keep-alive; and reports what
 * happens to it on its hooks.
 *
 * Reply rule: for a Request (type 8) whose JSON handler returns a code that
 * is not 0, or sets reply data, the session answers
 * {"code": <code>, "data": <reply data>} ("data" only when set); a code of
 * 0 without data sends nothing. Other types are never answered.
 *
 * Security (AES session keys, RSA-encrypted requests, signatures, the
 * methods "Encrypt", "EncryptRelease", "PubKey" and "CF"): every received
 * message is AES-decrypted with the session key, its signature verified and
 * its signer recorded (RSA_Validated, signerId), and an RSA-encrypted body
 * decrypted with the device's private key before any handler sees it. A
 * handler learns how a request arrived from the message's RSA_Decrypted,
 * AES_Decrypted and RSA_Validated flags. Only the body is signed, so a
 * signature is recorded as its signer's only when the signer is bound to
 * the sender: the message came through an answer session whose "Encrypt"
 * offer the same signer signed, or the signer is the sender itself and the
 * sender answered a "Sign" challenge with its key; otherwise the message is
 * handled as unsigned.
 *
 * Encryption, asking side: wComSession_Encrypt makes the work step offer a
 * fresh AES-256 key in an RSA-encrypted, signed "Encrypt" request; once the
 * peer answers, an encrypted child session (state 4) takes over and every
 * message the session makes or sends goes through it, AES-encrypted.
 * Answering side: every session answers "Encrypt" by making an encrypted
 * answer session on its device (a fresh random UUID function, no channel,
 * the asker as remote) that decrypts what the asker sends and hands it back
 * to the answering session. A reply the answering session sends to a
 * request that came through one of its answer sessions is encrypted with
 * that answer session's key, and the asking side takes only AES-decrypted
 * replies to its encrypted requests.
 *
 * Ownership: a session from wComSession_InitializePtr (or
 * wComDevice_CreateSession) is freed by wComSession_Dispose; it is listed on
 * its device but not owned by it. Spawned children are listed on the parent
 * and not owned by it either. Handlers run inside wComSession_MessageReceived
 * and may create, send and destroy messages and spawn or unspawn sessions,
 * but must not dispose the session they run on. Single thread. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/Encryption/AES.h"
#include "Libs/EventHooks/EventHooks.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

typedef struct json_t json_t;
struct wComDevice;
struct wComSession;
struct ComPrivateKey;

/* Raised on a session's hooks with the session named as data. */
enum wComSessionEvent {
    wComSessionEvent_NEW_ANSWER_SESSION = 0,    /* the new answer session; a negative hook result refuses it */
    wComSessionEvent_ANSWER_SESSION_ENDED = 1,  /* released by "EncryptRelease" or expired */
    wComSessionEvent_ENCRYPTED = 2,             /* itself once keyed; on an asker, its new child */
    wComSessionEvent_ENCRYPT_FAILED = 3,        /* an "Encrypt" request ended without a child */
    wComSessionEvent_CHILD_EXPIRED = 4,
    wComSessionEvent_PUBLIC_KEY_WANTED = 5,     /* the peer could not validate our signature */
    wComSessionEvent_CHANGED = 7,               /* function or channel changed, or the remote proved its identity */
    wComSessionEvent_DISPOSED = 8,
};

enum wComSessionEncryptState {
    wComSessionEncrypt_PLAIN = 0,
    wComSessionEncrypt_WANTED = 1,      /* the next work step sends "Encrypt" at the retry time */
    wComSessionEncrypt_REQUESTING = 2,  /* "Encrypt" under way */
    wComSessionEncrypt_CHILD = 3,       /* encrypted through the encrypted child */
    wComSessionEncrypt_KEYED = 4,       /* holds a session key itself */
};

/* Remote validation ("Sign" challenge). */
enum wComSessionRemoteState {
    wComSessionRemote_NOT_STARTED = 0,
    wComSessionRemote_PENDING = 1,
    wComSessionRemote_VALIDATED = 2,
    wComSessionRemote_INVALID = 3,
    wComSessionRemote_FAILED = 4,
};

/* Release token kinds. */
enum wComSessionTokenKind {
    wComSessionToken_NONE = 0,      /* an answer session whose asker sent none */
    wComSessionToken_OWN = 1,       /* the token this session sends when it asks */
    wComSessionToken_ASKER = 2,     /* an answer session: the token its asker sent */
};

constexpr uint64_t wComSession_ENCRYPTED_LIFETIME = 10000;  /* expiry after each sign of life */
constexpr uint64_t wComSession_YOUNG_AGE = 10000;           /* keep-alives every 1000 ms until then */
constexpr uint32_t wComSession_TOKEN_SIZE = 16;
constexpr uint32_t wComSession_CHALLENGE_SIZE = 16;
/* Answer sessions one session keeps: every "Encrypt" that carries no known
 * token makes one, so a flood of requests would otherwise make them without
 * end. At the limit the one nearest its expiry is released first, but a
 * newcomer that is not a verified owner never pushes out a verified
 * owner's. */
constexpr int32_t wComSession_MAX_ANSWER_SESSIONS = 32;
/* Answer sessions of one sender: a new offer past this releases that
 * sender's own oldest, so no sender crowds out the others. */
constexpr int32_t wComSession_MAX_ANSWER_SESSIONS_PER_SENDER = 4;

/* Handlers, filled by the session's owner after creation. NextMessage: 1
 * when out holds a message. JSONMessageReceived: the reply code; *reply may
 * be set to a document the session takes over. */
typedef int (*wComSession_NextMessageFunc)(void *context, ComMessage *out, uint64_t now);
typedef int (*wComSession_MessageReceivedFunc)(void *context, ComMessage *message, uint64_t now);
typedef int (*wComSession_JSONMessageReceivedFunc)(void *context, ComMessage *message, json_t *document,
                                                   json_t **reply, uint64_t now);

typedef struct wComSessionHandlers {
    void *context;
    wComSession_NextMessageFunc NextMessage;
    wComSession_MessageReceivedFunc MessageReceived;
    wComSession_JSONMessageReceivedFunc JSONMessageReceived;
} wComSessionHandlers;

typedef struct wComSession {
    uint8_t heap;                       /* made by wComSession_InitializePtr: Dispose frees it */
    uint8_t closed;                     /* the next work step disposes the session */
    uint8_t verifiedAsker;              /* answer session: "Encrypt" validly signed by its own source */
    uint8_t askerSigned;                /* answer session: its "Encrypt" offer carried a valid signature */
    uint8_t askerSigner[UUID_SIZE];     /* ... by this signer: the one whose requests it carries */
    struct wComDevice *device;          /* NULL after the device's clean-up */
    struct wComSession *parent;         /* set by wComSession_Spawn */
    uuid utilizer;                      /* all zero when none */
    ComValue function;
    ComValue channel;
    ComValue remote;
    wComSessionHandlers handlers;
    uint64_t created;                   /* monotonic ms */
    uint64_t keepAliveDue;              /* 0: at the next work step */
    uint64_t expiry;                    /* 0 none; answer sessions and encrypted children */
    uint64_t encryptRetryAt;
    int32_t encryptState;               /* wComSessionEncryptState */
    uint8_t keyOffer[YRL_AES_KEY_SIZE]; /* the AES key offered in "Encrypt", kept over retries */
    uint32_t keyOfferLength;
    uint8_t keyOfferValid;
    YRL_AESKey sessionKey;              /* in state 4; iv holds the last message's IV */
    LinkedList answerSessions;          /* wComSession made by answering "Encrypt" */
    struct wComSession *encryptedChild; /* made when our own "Encrypt" was answered */
    uint8_t releaseToken[wComSession_TOKEN_SIZE];
    uint8_t releaseTokenKind;           /* wComSessionTokenKind */
    uint8_t remoteChallenge[wComSession_CHALLENGE_SIZE];
    int32_t remoteState;                /* wComSessionRemoteState */
    EventHooks hooks;                   /* owner: the session */
    LinkedList children;                /* spawned sessions, not owned */
} wComSession;

/* Creation and identity. Function, channel and remote may be NULL (NONE). */
/* 0. */
int wComSession_Initialize(wComSession *session, struct wComDevice *device, const char *utilizer,
                           ComValue *function, ComValue *channel, ComValue *remote);
/* 0, -1 no memory, -2 initialisation failed. Normally through
 * wComDevice_CreateSession, which also lists the session on its device. */
int wComSession_InitializePtr(struct wComDevice *device, const char *utilizer, ComValue *function,
                              ComValue *channel, ComValue *remote, wComSession **out);
/* 1 already equal (nothing changes), else 0 and a keep-alive next. */
int wComSession_SetRemoteID(wComSession *session, ComValue *remote);
/* Replaces what is given and differs; a change sends a keep-alive next and
 * raises event 7. */
void wComSession_Set(wComSession *session, ComValue *function, ComValue *channel);
/* A child on the parent's device; a missing utilizer, function or remote
 * comes from the parent, a missing channel stays NONE. 0, -1 no session
 * made, -2 the parent has no device, -3 the channel given is NONE. */
int wComSession_Spawn(wComSession *parent, const char *utilizer, ComValue *function, ComValue *channel,
                      ComValue *remote, wComSession **out);
/* Destroys the child and removes it from the parent's children. */
void wComSession_Unspawn(wComSession *parent, wComSession *child);
/* Event 8, "EncryptRelease" for the encrypted child, destroys the answer
 * sessions and the child, leaves spawned children on the device, removes
 * the session from its device, frees it when heap. */
void wComSession_Dispose(wComSession *session);

/* Messages */
/* Made on the encrypted child when there is one. The destination is the
 * given one, else the remote when it is not NONE. 0, -1 the device made
 * none, -2 no device, -3 method over 128 characters (destroyed). */
int wComSession_CreateMessage(wComSession *session, ComValue *destination, int32_t type, const char *method,
                              int32_t bodySize, ComMessage **out);
/* A growing body holding the document, content JSON. 0, -1 creation
 * failed, -2 the body refused the document (destroyed, logged). */
int wComSession_CreateJSONMessage(wComSession *session, ComValue *destination, int32_t type, const char *method,
                                  json_t *document, ComMessage **out);
/* The reply to a received request, through the encrypted child when there
 * is one: 0, -4 no device, else the device's failure. */
int wComSession_CreateResponseMessage(wComSession *session, int32_t bodySize, ComMessage *request, ComMessage **out);
/* The same with a JSON body: 0, -1 not made, -2 the body refused the
 * document (destroyed, logged). */
int wComSession_CreateReponseJSONMessage(wComSession *session, json_t *document, ComMessage *request, ComMessage **out);
/* 0 the transport (or a segment sender) took the message; -1 the encrypted
 * child refused it, or no memory to encrypt; -2 no device; -6 encryption
 * failed; -7 the device refused it or the encrypted body could not be
 * stored. On failure the message is still the caller's to destroy. "CF"
 * keep-alives go out untouched; a session with an encrypted child sends
 * through it; a keyed session encrypts the body. */
int wComSession_SendMessage(wComSession *session, ComMessage *message, uint64_t timeout, int32_t retries,
                            ComMessageCallbackFunc callback, void *context);
void wComSession_DestroyMessage(wComSession *session, ComMessage *message);
/* Also on the encrypted child and every answer session, then the device. */
void wComSession_RemoveCallbacks(wComSession *session, void *context);
int wComSession_NestedMessage(void);             /* 0; does nothing */

/* Layer calls made by the device.
 * NextMessage: the handler's result (0 without one); a produced message
 * gets the session's function, channel and remote.
 * MessageReceived: 1 a child got it, the JSON handler answered, or an
 * "Encrypt" was refused; the MessageReceived handler's result when it got
 * the message; else 0. */
void wComSession_Work(wComSession *session, uint64_t now);
int wComSession_NextMessage(wComSession *session, ComMessage *out, uint64_t now);
int wComSession_MessageReceived(wComSession *session, ComMessage *message, uint64_t now);

/* Encryption */
/* 0 started (state 1), 1 not plain (nothing changes), -3 the remote is not
 * a UUID (logged). */
int wComSession_Encrypt(wComSession *session);
/* 0 keyed (state 4, event 2, a keep-alive next), -1 the state is not 0. */
int wComSession_SetEncryptionKey(wComSession *session, const uint8_t key[YRL_AES_KEY_SIZE]);
/* A decrypted copy the caller disposes (ComMessage_DisposePtr): 0; 1 nothing
 * to decrypt; -2 no device private key; -3 RSA decryption failed; -4
 * AES-encrypted but no session key; -5 fewer than 16 bytes of IV; -6 AES
 * decryption failed. Failures are logged. */
int wComSession_DecryptMessage(wComSession *session, ComMessage *message, ComMessage **copy);
/* "EncryptRelease" for the child when the session has a device and a UUID
 * remote; nothing otherwise. */
void wComSession_SendEncryptRelease(wComSession *session, wComSession *child);
/* Message callbacks, the session as context. */
int wComSession_Encrypt_Callback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now);
int wComSession_EncryptedMessageCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                         uint64_t now);

/* Signatures and remote identity */
/* Signs the unread body (signer id, length byte, signature in front), sets
 * RSA_Signed and sends. 0; -1 no key record; -2 it does not unlock; -3
 * signing failed; -4 no room in front of the body; -5 the send failed.
 * After a failure the message is still the caller's. */
int wComSession_SendSignedMessage(wComSession *session, struct ComPrivateKey *key, ComMessage *message,
                                  uint64_t timeout, int32_t retries, ComMessageCallbackFunc callback, void *context);
/* The remote-validation state (wComSessionRemoteState): a started or
 * pending validation is left as it is unless forced; otherwise a "Sign"
 * challenge goes out: 1 when sent, 4 when it could not be. */
int wComSession_ValidateRemote(wComSession *session, int force, uint64_t timeout);
/* Forgets which senders proved their device key, and when an unbound
 * signature was last logged: the process starts over as at its start (a
 * test that needs a fresh process). */
void wComSession_ForgetProofs(void);
int wComSession_ValidateRemote_Callback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                        uint64_t now);
