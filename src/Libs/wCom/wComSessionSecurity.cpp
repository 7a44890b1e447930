/*
 * Negotiates AES keys between two devices and applies them to the messages of a session. The
 * asking side offers a key under RSA and, once the offer is accepted, puts that key on a child
 * session; the answering side puts it on an answer session held in answerSessions. encryptState
 * tells where a session stands, and of its states only KEYED lets sessionKey be used. Received
 * messages pass through wComSession_SecurityReceive and outgoing ones through
 * wComSession_EncryptForSend. Requests, retries and expiry depend on wComSession_SecurityWork
 * being called repeatedly with the current time.
 */
#include "Libs/wCom/wComSessionSecurity.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Checksum/sha256.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"

#include <mbedtls/platform_util.h>
#include <string.h>

static const char *const TAG = wComSession_TAG;

// These three are added to now to set encryptRetryAt: when the remote's public key is not at hand,
// when a request is being sent, and when a child has expired.
constexpr uint64_t wComSession_RETRY_NO_KEY = 5000;
constexpr uint64_t wComSession_RETRY_REQUEST = 8000;
constexpr uint64_t wComSession_RETRY_EXPIRED = 1000;
constexpr uint64_t wComSession_ENCRYPT_TIMEOUT = 8000;
constexpr uint64_t wComSession_SERVICE_REPLY_TIMEOUT = 1000;
constexpr uint32_t wComSession_OFFER_SIZE = 3 + YRL_AES_KEY_SIZE + 1 + wComSession_TOKEN_SIZE;   /* 52 */
constexpr uint32_t wComSession_RSA_ROOM = 308;
constexpr uint32_t wComSession_EMPTY_BODY = 15;
constexpr uint32_t wComSession_DIGEST_MAX = 32;

/* "Encrypt" answers. */
constexpr int8_t wComSession_ENCRYPT_ACCEPTED = 0;
// Sent when an offer is signed but its signature could not be validated; the asking side turns it
// into wComSessionEvent_PUBLIC_KEY_WANTED.
constexpr int8_t wComSession_ENCRYPT_WANTS_KEY = 1;
constexpr int8_t wComSession_ENCRYPT_NOT_MADE = -3;
// Unlike the other codes, this one is followed by a second byte carrying the hook's verdict.
constexpr int8_t wComSession_ENCRYPT_REFUSED = -4;

/* ---- Helpers ------------------------------------------------------------- */

static int wComSession_MethodIs(const ComMessage *message, const char *name)
{
    // The type test comes first, so that strcmp is reached only with a STRING value.
    return message->method.type == STRING && strcmp((const char *)message->method.value, name) == 0;
}

static int wComSession_UuidText(const ComValue *value, char text[UUID_STRING_SIZE])
{
    if (value->type != UUID)
        return -1;
    uuid_ToString(value->value, text);
    return 0;
}

// An expiry of 0 stands for no deadline, and it stays 0 here; a session gets a deadline only where
// one is set outright. With a deadline, use pushes it to a full lifetime after now.
static void wComSession_Refresh(wComSession *session, uint64_t now)
{
    if (session->expiry)
        session->expiry = now + wComSession_ENCRYPTED_LIFETIME;
}

static const char *wComSession_UtilizerText(wComSession *session)
{
    return uuid_IsEmpty(session->utilizer.data) ? NULL : session->utilizer.text;
}

/* A message of the same type with a fixed body of room bytes and the whole
 * header; NULL without memory. */
static ComMessage *wComSession_NewCopy(ComMessage *message, uint32_t room)
{
    ComMessage *copy = NULL;
    // A room of 0 is raised to 1, so the allocation is not asked for an empty body.
    if (ComMessage_InitializePtr(message->type, (int32_t)(room ? room : 1), &copy) != 0)
        return NULL;
    ComMessage_Set(copy, message);
    copy->state = message->state;
    return copy;
}

/* ---- Decryption -------------------------------------------------------------- */

static int wComSession_DecryptAES(wComSession *session, ComMessage *message, ComMessage **out)
{
    // A session that handed its key to a child is in state CHILD, not KEYED, and stops here: the
    // child decrypts, not its parent.
    if (session->encryptState != wComSessionEncrypt_KEYED)
        return -4;
    Buffer *body = &message->body;
    // The body is the IV followed by the cipher text, as wComSession_EncryptBody writes it.
    // Without this test the subtraction below would wrap to a huge length for a body shorter than
    // one block.
    if (body->unread < YRL_AES_BLOCK)
        return -5;
    const uint8_t *iv = Buffer_GetReadPtr(body);
    uint32_t length = body->unread - YRL_AES_BLOCK;
    // Sized for the received body with its IV. Plain text is no longer than its cipher text, so it
    // fits.
    ComMessage *copy = wComSession_NewCopy(message, body->length);
    if (!copy)
        return -6;
    // This overwrites the IV slot that sending uses too. That does no harm because
    // wComSession_EncryptBody draws a new IV before it encrypts.
    memcpy(session->sessionKey.iv, iv, YRL_AES_BLOCK);
    uint32_t plainLength = copy->body.capacity;
    int result = YRL_AESEncryption_QuickDecrypt(&session->sessionKey, iv + YRL_AES_BLOCK, length, copy->body.data,
                                                &plainLength);
    if (result != 0) {
        NLOG_ERR(TAG, "YRL_AESEncryption_QuickDecrypt(%i): %i", (int)length, result);
        ComMessage_DisposePtr(&copy);
        return -6;
    }
    // The plain text was written straight into the data, so the buffer learns of its length only
    // through this call.
    Buffer_ForwardWrite(&copy->body, plainLength);
    // The flags change on the copy alone; the received message still counts as encrypted.
    copy->cryptography.AES_Encrypted = 0;
    copy->cryptography.AES_Decrypted = 1;
    *out = copy;
    return 0;
}

// Opens the body with the private key of this session's own device, looked up by the device's
// UUID. No device, an id that is not a UUID and a key that does not unlock all end in -2.
static int wComSession_DecryptRSA(wComSession *session, ComMessage *message, ComMessage **out)
{
    char id[UUID_STRING_SIZE];
    ComKey *key = NULL;
    if (session->device && wComSession_UuidText(&session->device->deviceId, id) == 0)
        key = Auth_Client_AddAndUnlockKey(id, 0);
    if (!key) {
        NLOG_ERR(TAG, "Failed to SoftUnlock private key!");
        return -2;
    }
    Buffer *body = &message->body;
    ComMessage *copy = wComSession_NewCopy(message, body->length);
    if (!copy)
        return -3;
    uint32_t plainLength = copy->body.capacity;
    int result = ComKey_Decrypt(key, Buffer_GetReadPtr(body), body->unread, copy->body.data, &plainLength);
    if (result != 0) {
        NLOG_ERR(TAG, "ComKey_Decrypt(%i): %i", result, (int)body->unread);
        ComMessage_DisposePtr(&copy);
        return -3;
    }
    Buffer_ForwardWrite(&copy->body, plainLength);
    copy->cryptography.RSA_Encrypted = 0;
    copy->cryptography.RSA_Decrypted = 1;
    *out = copy;
    return 0;
}

// Removes one layer per call, AES before RSA, so a message with both needs a second call on the
// first call's copy. Returns 0 with a new copy that the caller must drop, 1 when there is nothing
// to open or an argument is missing, and a negative value when opening failed.
int wComSession_DecryptMessage(wComSession *session, ComMessage *message, ComMessage **copy)
{
    // Cleared before the argument checks, so the caller finds NULL after any result but 0.
    if (copy)
        *copy = NULL;
    if (!session || !message || !copy)
        return 1;
    if (message->cryptography.AES_Encrypted && !message->cryptography.AES_Decrypted)
        return wComSession_DecryptAES(session, message, copy);
    if (message->cryptography.RSA_Encrypted && !message->cryptography.RSA_Decrypted)
        return wComSession_DecryptRSA(session, message, copy);
    return 1;
}

/* The body of a decrypted copy may hold a session key: wiped before it goes. */
void wComSession_DropCopy(ComMessage **copy)
{
    if (!*copy)
        return;
    // The whole capacity is wiped, not just the used length, and through mbedtls because a plain
    // memset before a free may be optimized away.
    if ((*copy)->body.data)
        mbedtls_platform_zeroize((*copy)->body.data, (*copy)->body.capacity);
    ComMessage_DisposePtr(copy);
}

// The new copy is made from the previous one, so it must exist before this call drops that one.
// The message first received is not freed here; current merely stops pointing at it.
static void wComSession_Replace(ComMessage **current, ComMessage **copy, ComMessage *decrypted)
{
    wComSession_DropCopy(copy);
    *copy = decrypted;
    *current = decrypted;
}

// Opens AES, checks the signature, then opens RSA, moving current to the newest copy at each step.
// A later step can fail after an earlier one succeeded, so *copy may be set even when -1 is
// returned, and dropping it is left to the caller.
int wComSession_SecurityReceive(wComSession *session, ComMessage **current, ComMessage **copy, uint64_t now)
{
    ComMessage *decrypted = NULL;
    int aes = 0;
    if ((*current)->cryptography.AES_Encrypted == 1) {
        int result = wComSession_DecryptMessage(session, *current, &decrypted);
        if (result < 0) {
            NLOG_ERR(TAG, "wComSession_DecryptMessage(AES): %i", result);
            return -1;
        }
        if (result == 0) {
            wComSession_Replace(current, copy, decrypted);
            // Only a message that the key really opened prolongs the session; a failed decryption
            // has already returned.
            wComSession_Refresh(session, now);
            aes = 1;
        }
    }
    // The signature is checked while the RSA layer is still closed, so it is the encrypted body
    // that gets verified. aes tells the check whether the message came in under the session key.
    if ((*current)->cryptography.RSA_Signed == 1 && (*current)->cryptography.RSA_Validated == 0) {
        if (wComSession_VerifySignature(*current, aes) != 0)
            return -1;
        /* An "Encrypt" offer's signature binds the answer session it makes;
         * no other service message is authorized by its signer. */
        if (!wComSession_IsServiceClass((*current)->type))
            wComSession_BindSigner(session, *current, aes, now);
    }
    if ((*current)->cryptography.RSA_Encrypted == 1 && (*current)->cryptography.RSA_Decrypted == 0) {
        int result = wComSession_DecryptMessage(session, *current, &decrypted);
        if (result < 0) {
            NLOG_ERR(TAG, "wComSession_DecryptMessage(RSA): %i", result);
            return -1;
        }
        if (result == 0)
            wComSession_Replace(current, copy, decrypted);
    }
    return 0;
}

/* ---- Encryption on send -------------------------------------------------------- */

static int wComSession_EncryptBody(wComSession *keyed, ComMessage *message)
{
    Buffer *body = &message->body;
    // Stands in for an empty body, so that there is something to encrypt. The receiver then
    // decrypts 15 random bytes rather than an empty body.
    uint8_t filler[wComSession_EMPTY_BODY];
    const uint8_t *plain = body->data;
    uint32_t length = body->length;
    if (length == 0) {
        s_read_YRL_ChosenRandomFunc(filler, sizeof(filler));
        plain = filler;
        length = sizeof(filler);
    }
    // A new IV for each message: equal texts under the same key would otherwise give equal cipher
    // text. It also replaces whatever IV the last decryption left in the slot.
    s_read_YRL_ChosenRandomFunc(keyed->sessionKey.iv, YRL_AES_BLOCK);
    // One block is added for padding. With AES's 16-byte blocks, the 15 filler bytes get 31 bytes
    // of room. After the call, room is used as the cipher text's length.
    uint32_t room = length + YRL_AES_BLOCK;
    uint8_t *cipher = (uint8_t *)WAllocator_Alloc(room);
    if (!cipher)
        return -1;
    int result = YRL_AESEncryption_QuickEncrypt(&keyed->sessionKey, plain, length, cipher, &room);
    if (result != 0) {
        NLOG_ERR(TAG, "YRL_AESEncryption_QuickEncrypt: %i", result);
        WAllocator_Free(cipher);
        return -6;
    }
    // plain may point at this body's own data, so the body is reset only after the encryption has
    // read it.
    Buffer_Reset(body);
    int failed = Buffer_ExpandTo(body, room + YRL_AES_BLOCK) != 0;
    // The IV goes first because wComSession_DecryptAES takes the first block of the body as the
    // IV.
    failed = failed || Buffer_AddBuffer(body, keyed->sessionKey.iv, YRL_AES_BLOCK) != 0;
    failed = failed || Buffer_AddBuffer(body, cipher, room) != 0;
    WAllocator_Free(cipher);
    if (failed)
        return -7;
    message->cryptography.AES_Encrypted = 1;
    return 0;
}

/* The answer session a reply goes back through: the request came in under
 * that session's function from its remote, to this session or to one it
 * was spawned from (which routed it here by channel). */
static wComSession *wComSession_AnswerSessionOf(wComSession *session, ComMessage *reply)
{
    // Only replies may borrow an answer session's key. A request from a session without a key of
    // its own is not encrypted here.
    if (reply->type != ComMessage_Type_Response && reply->type != ComMessage_Type_ServiceResponse)
        return NULL;
    for (wComSession *maker = session; maker; maker = maker->parent) {
        for (LinkedListNode *node = LinkedList_GetFirstNode(&maker->answerSessions); node; node = node->next) {
            wComSession *answer = (wComSession *)node->data;
            // The reply's function and destination must both fit, so a reply to one remote cannot
            // be encrypted under the key agreed with another.
            if (answer->encryptState == wComSessionEncrypt_KEYED &&
                ComValue_Compare(&answer->function, &reply->function) == 0 &&
                ComValue_Compare(&answer->remote, &reply->dst) == 0)
                return answer;
        }
    }
    return NULL;
}

// Uses the session's own key if it has one, otherwise that of the matching answer session. Returns
// 0 when the message may go out, encrypted or plain, and a negative value when it must not be
// sent.
int wComSession_EncryptForSend(wComSession *session, ComMessage *message)
{
    wComSession *keyed = session->encryptState == wComSessionEncrypt_KEYED ? session
                                                                           : wComSession_AnswerSessionOf(session, message);
    // AES_Decrypted on an outgoing message marks the answer to a request that came in encrypted.
    // Without a key such an answer is refused, because its content would otherwise leave in the
    // clear; other messages simply stay plain.
    if (!keyed) {
        if (!message->cryptography.AES_Decrypted)
            return 0;
        NLOG_WRN(TAG, "No answer to an encrypted request from %s: its answer session is gone",
                 ComValue_ToString(&message->dst));
        return -6;
    }
    // wComSession_DecryptMessage takes a set AES_Decrypted for a body already opened, so the mark
    // must go before the body is encrypted again.
    message->cryptography.AES_Decrypted = 0;
    int result = wComSession_EncryptBody(keyed, message);
    if (result != 0)
        return result;
    // A request sent under the session's own key expects an encrypted response, and the callback
    // opens it before the request's other callbacks see it. Replies wait for no answer and get
    // none.
    if (keyed == session && message->type == ComMessage_Type_Request &&
        ComMessage_SetCallback(message, wComSession_EncryptedMessageCallback, session) != 0)
        return -1;
    return 0;
}

// Stands between an encrypted request and its answer: it decrypts the response and raises the same
// event again with the readable copy. Returns 0 for what it does not handle, 3 for a refused
// reply, otherwise the inner dispatch's result with 0 turned into 1.
int wComSession_EncryptedMessageCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                         uint64_t now)
{
    wComSession *session = (wComSession *)context;
    // The AES_Decrypted test also ends the recursion: the dispatch below passes a copy with that
    // flag set, so if it reaches this callback again, it returns at once.
    if (event != ComMessage_Event_RESPONSE || !reply || reply->cryptography.AES_Decrypted)
        return 0;
    ComMessage *copy = NULL;
    // A plain reply gets the result 1 without an attempt to decrypt, which leads to the refusal
    // below.
    int result = reply->cryptography.AES_Encrypted ? wComSession_DecryptMessage(session, reply, &copy) : 1;
    if (result != 0) {
        /* Only what the session key opens answers an encrypted request: a
         * plain or undecryptable reply is refused and the request goes on
         * waiting for its real answer. */
        if (result < 0) {
            NLOG_ERR(TAG, "ComMessage_Event_DECRYPTION_ERROR: %i", result);
            ComMessage_Print("wComSession_EncryptedMessageCallback", reply);
        } else {
            NLOG_WRN(TAG, "Refused a plain reply to an encrypted request from %s", ComValue_ToString(&reply->src));
        }
        return 3;
    }
    wComSession_Refresh(session, now);
    int again = ComMessage_EventCallback(message, ComMessage_Event_RESPONSE, copy, now);
    // The copy lives only for the dispatch, so a callback that needs the content later must take
    // its own.
    wComSession_DropCopy(&copy);
    return again == 0 ? 1 : again;
}

/* ---- Keys ------------------------------------------------------------------------ */

int wComSession_Encrypt(wComSession *session)
{
    if (!session)
        return -3;
    // Returns 1 when encryption is already wanted, under way or in place; a running negotiation is
    // not started over.
    if (session->encryptState != wComSessionEncrypt_PLAIN)
        return 1;
    // The remote's public key is looked up by UUID text, so a remote of another type could not be
    // sent an offer.
    if (session->remote.type != UUID) {
        NLOG_ERR(TAG, "Cannot create encryped session! RemoteID is not a UUID: %s", ComValue_ToString(&session->remote));
        return -3;
    }
    // Nothing is sent here. With a retry time of 0 the next wComSession_SecurityWork sends the
    // offer, and the cleared keyOfferValid makes it draw a new key.
    session->encryptState = wComSessionEncrypt_WANTED;
    session->encryptRetryAt = 0;
    session->keyOfferValid = 0;
    return 0;
}

// Copies the key into a session that is still PLAIN. A session that is keyed or negotiating is
// refused with -1, so a key in use is not replaced. Hooks run after the state has changed and see
// the session as KEYED.
int wComSession_SetEncryptionKey(wComSession *session, const uint8_t key[YRL_AES_KEY_SIZE])
{
    if (!session || session->encryptState != wComSessionEncrypt_PLAIN)
        return -1;
    memcpy(session->sessionKey.key, key, YRL_AES_KEY_SIZE);
    session->sessionKey.keyLength = YRL_AES_KEY_SIZE;
    session->encryptState = wComSessionEncrypt_KEYED;
    session->keepAliveDue = 0;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_ENCRYPTED, session);
    return 0;
}

// A SHA-256 over the key lets both sides check that they mean the same key without sending it.
static void wComSession_KeyDigest(const wComSession *session, uint8_t digest[32])
{
    sha256_hash_context context;
    sha256_hash_init(&context);
    sha256_hash_update(&context, session->sessionKey.key, YRL_AES_KEY_SIZE);
    sha256_hash_final(&context, digest);
}

// Tells the remote that its answer session is no longer needed. The body holds version 1, the
// child's function, then the token and the start of the key digest, each after a length byte.
// session is the one that made the offer, child the one keyed from it.
void wComSession_SendEncryptRelease(wComSession *session, wComSession *child)
{
    if (!session || !child || !session->device || session->remote.type != UUID)
        return;
    ComMessage *message = NULL;
    /* Made on the device itself: the release goes to the session that made
     * the answer session, never through the child it releases. */
    if (wComDevice_CreateMessage(session->device, ComMessage_Type_ServiceRequest, -1, &message) != 0)
        return;
    // The message was made on the device, not through a session, so its address is filled in by
    // hand from the session that negotiated.
    message->dst = session->remote;
    message->function = session->function;
    message->channel = session->channel;
    ComMessage_SetMethodString(message, "EncryptRelease");
    Buffer *body = &message->body;
    int failed = Buffer_AddUInt8(body, 1) != 0 || Buffer_AddComValue(body, &child->function) != 0;
    if (!failed && session->releaseTokenKind == wComSessionToken_OWN) {
        // The token lets the receiver find the session even when the function is unknown to it.
        // Without a token of its own, the sender writes a length of 0 and the function alone must
        // do.
        failed = Buffer_AddUInt8(body, wComSession_TOKEN_SIZE) != 0 ||
                 Buffer_AddBuffer(body, session->releaseToken, wComSession_TOKEN_SIZE) != 0;
        uint8_t digest[32];
        wComSession_KeyDigest(child, digest);
        // The first 16 of the digest's 32 bytes are sent. The length byte says so, and the
        // receiver compares just that many.
        if (!failed && child->encryptState == wComSessionEncrypt_KEYED)
            failed = Buffer_AddUInt8(body, 16) != 0 || Buffer_AddBuffer(body, digest, 16) != 0;
        else if (!failed)
            failed = Buffer_AddUInt8(body, 0) != 0;
    } else if (!failed) {
        failed = Buffer_AddUInt8(body, 0) != 0;
    }
    // The message is destroyed here only if it was not handed over; after a successful send it
    // must not be touched.
    if (failed || wComDevice_SendMessage(session->device, message, wComSession_SERVICE_REPLY_TIMEOUT, 1) != 0)
        wComDevice_DestroyMessage(session->device, message);
}

/* ---- Asking side ----------------------------------------------------------------- */

static void wComSession_MakeOffer(wComSession *session, uint8_t plain[wComSession_OFFER_SIZE])
{
    // The key is kept across retries on purpose. If the answer got lost, the repeated offer
    // carries the same key and token, and the remote finds the session it already made instead of
    // making a second one.
    if (!session->keyOfferValid) {
        s_read_YRL_ChosenRandomFunc(session->keyOffer, YRL_AES_KEY_SIZE);
        session->keyOfferLength = YRL_AES_KEY_SIZE;
        session->keyOfferValid = 1;
    }
    // The token outlives the key: expiry of the child clears keyOfferValid but not the token.
    // Successive answer sessions may thus share a token, and the key digest in a release tells
    // them apart.
    if (session->releaseTokenKind != wComSessionToken_OWN) {
        s_read_YRL_ChosenRandomFunc(session->releaseToken, wComSession_TOKEN_SIZE);
        session->releaseTokenKind = wComSessionToken_OWN;
    }
    // Two leading 1 bytes, the key's length, the key, the token's length, the token: 4 bytes of
    // framing plus 48 of key and token give the 52 of wComSession_OFFER_SIZE.
    // wComSession_ReadOffer reads the same order.
    plain[0] = 1;
    plain[1] = 1;
    plain[2] = YRL_AES_KEY_SIZE;
    memcpy(plain + 3, session->keyOffer, YRL_AES_KEY_SIZE);
    plain[3 + YRL_AES_KEY_SIZE] = wComSession_TOKEN_SIZE;
    memcpy(plain + 4 + YRL_AES_KEY_SIZE, session->releaseToken, wComSession_TOKEN_SIZE);
}

/* The device's own private key record when it unlocks, else NULL. */
static ComPrivateKey *wComSession_OwnKey(wComSession *session)
{
    char id[UUID_STRING_SIZE];
    Auth_ClientKey *own = NULL;
    if (wComSession_UuidText(&session->device->deviceId, id) != 0 || Auth_Client_AddKey(id, 0, &own) != 0)
        return NULL;
    if (!ComPrivateKey_IsValid(&own->privateKey) || !ComPrivateKey_SoftUnlock(&own->privateKey))
        return NULL;
    return &own->privateKey;
}

// Sends one offer, encrypted to remoteKey so that only the remote can read the key in it. A
// failure along the way leaves or puts the state at WANTED, so a later work call tries again.
static void wComSession_SendEncryptRequest(wComSession *session, ComKey *remoteKey, uint64_t now)
{
    // Set before anything can fail, so a failure also waits its turn instead of being repeated at
    // each work call. An attempt at 10000 allows the next one from 18000.
    session->encryptRetryAt = now + wComSession_RETRY_REQUEST;
    ComMessage *request = NULL;
    if (wComSession_CreateMessage(session, NULL, ComMessage_Type_ServiceRequest, "Encrypt", -1, &request) != 0) {
        NLOG_ERR(TAG, "Failed to create message for encrypting session!");
        return;
    }
    uint8_t plain[wComSession_OFFER_SIZE];
    wComSession_MakeOffer(session, plain);
    uint8_t cipher[wComSession_RSA_ROOM];
    uint32_t cipherLength = sizeof(cipher);
    int result = ComKey_Encrypt(remoteKey, plain, sizeof(plain), cipher, &cipherLength);
    // The key must not linger on the stack, so it is wiped before the result is looked at, on
    // success and failure alike.
    mbedtls_platform_zeroize(plain, sizeof(plain));
    if (result != 0 || Buffer_AddBuffer(&request->body, cipher, cipherLength) != 0) {
        NLOG_ERR(TAG, "ComKey_Encrypt: %i", result);
        wComSession_DestroyMessage(session, request);
        return;
    }
    request->cryptography.RSA_Encrypted = 1;
    // Set before sending, because wComSession_Encrypt_Callback accepts a response only in this
    // state.
    session->encryptState = wComSessionEncrypt_REQUESTING;
    ComPrivateKey *own = wComSession_OwnKey(session);
    // The offer is signed when the device's own key can be unlocked, which lets the remote tell
    // who is asking. Otherwise it goes out unsigned, which the answering side accepts too.
    if (own)
        result = wComSession_SendSignedMessage(session, own, request, wComSession_ENCRYPT_TIMEOUT, 4,
                                               wComSession_Encrypt_Callback, session);
    else
        result = wComSession_SendMessage(session, request, wComSession_ENCRYPT_TIMEOUT, 1, wComSession_Encrypt_Callback,
                                         session);
    if (result != 0) {
        wComSession_DestroyMessage(session, request);
        session->encryptState = wComSessionEncrypt_WANTED;
    }
}

static void wComSession_TryEncrypt(wComSession *session, uint64_t now)
{
    char remote[UUID_STRING_SIZE];
    Auth_ClientKey *record = NULL;
    if (!session->device || wComSession_UuidText(&session->remote, remote) != 0 ||
        Auth_Client_AddKey(remote, 1, &record) != 0)
        return;
    // Without the remote's public key no offer can be encrypted. The key is requested and looked
    // for again later: at now 20000, the next attempt comes from 25000.
    if (!ComPublicKey_IsValid(&record->publicKey)) {
        session->encryptRetryAt = now + wComSession_RETRY_NO_KEY;
        Auth_Client_RequestServerKey(session);
        return;
    }
    wComSession_SendEncryptRequest(session, ComPublicKey_GetKey(&record->publicKey), now);
}

// Marks the child closed and forgets it, without freeing it. encryptState is left to the caller,
// which must move it away from CHILD or set a new child.
static void wComSession_DropChild(wComSession *session)
{
    if (!session->encryptedChild)
        return;
    session->encryptedChild->closed = 1;
    session->encryptedChild = NULL;
}

// The reply names the function under which the remote made its answer session, and the child is
// created with that function and the reply's sender as its remote. If this fails, the state stays
// REQUESTING until the REMOVED event puts it back to WANTED.
static void wComSession_AcceptAnswer(wComSession *session, ComMessage *reply, uint64_t now)
{
    ComValue function;
    if (Buffer_ReadComValue(&reply->body, &function) != 0) {
        NLOG_ERR(TAG, "Failed to encrypt session! Failed to read sessionID from response.");
        return;
    }
    wComSession_DropChild(session);
    wComSession *child = NULL;
    if (wComDevice_CreateSession(session->device, wComSession_UtilizerText(session), &function, NULL, &reply->src,
                                 &child) != 0) {
        NLOG_ERR(TAG, "Failed to encrypt session! Failed to create a new session.");
        return;
    }
    // The child takes over the key that was offered. The session itself gets no key and from here
    // on only manages the child.
    wComSession_SetEncryptionKey(child, session->keyOffer);
    // The child's messages reach the same handlers as the session's own.
    child->handlers = session->handlers;
    // A deadline other than 0 is what lets wComSession_Refresh prolong the child and
    // wComSession_ExpireChild end it.
    child->expiry = now + wComSession_ENCRYPTED_LIFETIME;
    session->encryptedChild = child;
    session->encryptState = wComSessionEncrypt_CHILD;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_ENCRYPTED, child);
}

static void wComSession_EncryptAnswered(wComSession *session, ComMessage *reply, uint64_t now)
{
    int8_t code = 0;
    if (!reply || Buffer_ReadInt8(&reply->body, &code) != 0)
        return;
    if (code == wComSession_ENCRYPT_ACCEPTED) {
        wComSession_AcceptAnswer(session, reply, now);
    } else if (code == wComSession_ENCRYPT_WANTS_KEY) {
        // The state changes before the event, so a hook may call wComSession_Encrypt again right
        // away, which starts only from PLAIN.
        session->encryptState = wComSessionEncrypt_PLAIN;
        EventHooks_NewEvent(&session->hooks, wComSessionEvent_PUBLIC_KEY_WANTED, session);
    } else {
        // The state is not touched for other codes; the REMOVED event brings it back to WANTED.
        NLOG_ERR(TAG, "Failed to encrypt session! Remote returned errorcode: %i", code);
    }
}

// Follows the offer through its life: a response is evaluated only while REQUESTING, a timeout is
// merely logged, and the removal of the request resets the state for a retry. In state CHILD the
// last two are ignored, since the offer has already succeeded. The result is 0 in each case.
int wComSession_Encrypt_Callback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)message;
    wComSession *session = (wComSession *)context;
    if (event == ComMessage_Event_RESPONSE && session->encryptState == wComSessionEncrypt_REQUESTING)
        wComSession_EncryptAnswered(session, reply, now);
    else if (event == ComMessage_Event_TIMEOUT && session->encryptState != wComSessionEncrypt_CHILD)
        NLOG_ERR(TAG, "Failed to establish encrypted session to %s: Timeout", ComValue_ToString(&session->remote));
    else if (event == ComMessage_Event_REMOVED && session->encryptState != wComSessionEncrypt_CHILD) {
        NLOG_ERR(TAG, "Failed to establish encrypted session to %s", ComValue_ToString(&session->remote));
        session->encryptState = wComSessionEncrypt_WANTED;
        EventHooks_NewEvent(&session->hooks, wComSessionEvent_ENCRYPT_FAILED, session);
    }
    return 0;
}

/* ---- Work -------------------------------------------------------------------------- */

static void wComSession_ReleaseAnswer(wComSession *session, wComSession *answer)
{
    // Closes and unlinks the answer session but does not free it, so the hooks below still get a
    // valid pointer.
    answer->closed = 1;
    LinkedList_Remove(&session->answerSessions, answer);
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_ANSWER_SESSION_ENDED, answer);
}

static void wComSession_ExpireAnswers(wComSession *session, uint64_t now)
{
    LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions);
    while (node) {
        // Fetched in advance, because releasing the answer removes its node from the list.
        LinkedListNode *next = node->next;
        wComSession *answer = (wComSession *)node->data;
        if (answer->expiry && now >= answer->expiry) {
            NLOG_WRN(TAG, "%p Spawed session (%p) %s timeout", (void *)session, (void *)answer,
                     ComValue_ToString(&answer->function));
            wComSession_ReleaseAnswer(session, answer);
        }
        node = next;
    }
}

// Ends the child once its deadline is reached and prepares a fresh negotiation with a new key.
static void wComSession_ExpireChild(wComSession *session, uint64_t now)
{
    wComSession *child = session->encryptedChild;
    if (!child || !child->expiry || now < child->expiry)
        return;
    NLOG_WRN(TAG, "EncryptedSession %s timeout", ComValue_ToString(&child->function));
    // The release is built from the child's function and key, so it goes out before the child is
    // given up.
    wComSession_SendEncryptRelease(session, child);
    wComSession_DropChild(session);
    session->encryptState = wComSessionEncrypt_WANTED;
    session->keyOfferValid = 0;
    mbedtls_platform_zeroize(session->keyOffer, sizeof(session->keyOffer));
    // A child that expires at 50000 is followed by a new offer from 51000 at the earliest.
    session->encryptRetryAt = now + wComSession_RETRY_EXPIRED;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_CHILD_EXPIRED, session);
}

// The periodic step. Expiry runs before the attempt to encrypt; a child that expires now sets the
// retry time ahead, so no new offer leaves in the same call.
void wComSession_SecurityWork(wComSession *session, uint64_t now)
{
    wComSession_ExpireAnswers(session, now);
    wComSession_ExpireChild(session, now);
    if (session->encryptState == wComSessionEncrypt_WANTED && now >= session->encryptRetryAt)
        wComSession_TryEncrypt(session, now);
}

// For tearing the session down: unlike wComSession_ReleaseAnswer it destroys the answer sessions
// at once and raises no event. Sessions known to a device are destroyed through it, the others
// directly.
void wComSession_DestroyAnswerSessions(wComSession *session)
{
    wComSession *answer;
    while ((answer = (wComSession *)LinkedList_RemoveFirst(&session->answerSessions)) != NULL) {
        if (answer->device)
            wComDevice_DestroySession(answer->device, answer);
        else
            wComSession_Dispose(answer);
    }
}

/* ---- Answering side ---------------------------------------------------------------- */

static void wComSession_ReplyService(wComSession *session, ComMessage *request, const uint8_t *body, uint32_t length)
{
    ComMessage *reply = NULL;
    if (wComSession_CreateResponseMessage(session, -1, request, &reply) != 0)
        return;
    // The reply is sent without a callback. If it cannot be filled or sent, it is destroyed here,
    // and the asking side is left to its timeout.
    if (Buffer_AddBuffer(&reply->body, body, length) != 0 ||
        wComSession_SendMessage(session, reply, wComSession_SERVICE_REPLY_TIMEOUT, 1, NULL, NULL) != 0)
        wComSession_DestroyMessage(session, reply);
}

// Sends the code as the first byte, where wComSession_EncryptAnswered reads it. function goes
// along with ACCEPTED alone, and wComSession_AcceptAnswer reads it right behind the code.
static void wComSession_ReplyCode(wComSession *session, ComMessage *request, int8_t code, const ComValue *function)
{
    uint8_t body[2 + sizeof(ComValue)];
    Buffer buffer;
    Buffer_Set(&buffer, body, sizeof(body));
    Buffer_AddInt8(&buffer, code);
    if (function)
        Buffer_AddComValue(&buffer, function);
    wComSession_ReplyService(session, request, body, buffer.length);
}

// What an offer brought along. token has meaning only while hasToken is set. The struct holds a
// session key, so whoever fills it wipes it after use.
typedef struct wComSessionOffer {
    uint8_t key[YRL_AES_KEY_SIZE];
    uint8_t token[wComSession_TOKEN_SIZE];
    uint8_t hasToken;
} wComSessionOffer;

/* 0 read; -1 not an offer of this version (not answered). Every malformed
 * offer is dropped silently, as one whose RSA padding failed is: an answer
 * telling them apart would be an oracle on the padding. */
static int wComSession_ReadOffer(ComMessage *message, wComSessionOffer *offer)
{
    Buffer *body = &message->body;
    uint8_t first = 0, second = 0, keyLength = 0, tokenLength = 0;
    if (Buffer_ReadUInt8(body, &first) != 0 || Buffer_ReadUInt8(body, &second) != 0 || first != 1 || second != 1)
        return -1;
    if (Buffer_ReadUInt8(body, &keyLength) != 0 || keyLength != YRL_AES_KEY_SIZE || body->unread < YRL_AES_KEY_SIZE) {
        NLOG_WRN(TAG, "Dropped an \"Encrypt\" request from %s: malformed key offer", ComValue_ToString(&message->src));
        return -1;
    }
    Buffer_ReadBuffer(body, offer->key, YRL_AES_KEY_SIZE);
    offer->hasToken = 0;
    // The token is optional: an offer that ends after the key, or whose token has another length,
    // is still accepted, with hasToken left at 0.
    if (body->unread >= 1 + wComSession_TOKEN_SIZE && Buffer_ReadUInt8(body, &tokenLength) == 0 &&
        tokenLength == wComSession_TOKEN_SIZE) {
        Buffer_ReadBuffer(body, offer->token, wComSession_TOKEN_SIZE);
        offer->hasToken = 1;
    }
    return 0;
}

// Finds the session made for an earlier copy of the same offer. Sender, token and key must all
// match, so a new key from the same sender counts as a new offer. The offer must have a token,
// which the caller checks.
static wComSession *wComSession_FindRepeated(wComSession *session, ComMessage *message, const wComSessionOffer *offer)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions); node; node = node->next) {
        wComSession *answer = (wComSession *)node->data;
        if (answer->releaseTokenKind == wComSessionToken_ASKER && answer->encryptState == wComSessionEncrypt_KEYED &&
            ComValue_Compare(&answer->remote, &message->src) == 0 &&
            memcmp(answer->releaseToken, offer->token, wComSession_TOKEN_SIZE) == 0 &&
            memcmp(answer->sessionKey.key, offer->key, YRL_AES_KEY_SIZE) == 0)
            return answer;
    }
    return NULL;
}

/* An answer session carrying a verified owner's requests. */
static int wComSession_CarriesVerifiedOwner(uint8_t isSigned, const uint8_t *signer)
{
    // Without a validated signature the signer id is not filled in and must not be looked at.
    if (!isSigned)
        return 0;
    uuid owner;
    uuid_Set(&owner, signer);
    return OwnerTrust_Authorize(&owner, OWNERTRUST_SCOPE_OWNER) == 1;
}

/* The answer session nearest its expiry (the least recently used) of the
 * sender (src given), or of all that the newcomer may push out (src NULL);
 * NULL when none may go. */
static wComSession *wComSession_OldestAnswer(wComSession *session, const ComValue *src, int newcomerIsOwner,
                                             int32_t *count)
{
    wComSession *oldest = NULL;
    *count = 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions); node; node = node->next) {
        wComSession *answer = (wComSession *)node->data;
        if (src && ComValue_Compare(&answer->remote, src) != 0)
            continue;
        (*count)++;
        // Counted before it is passed over, so count includes sessions that may not be pushed out.
        if (!src && !newcomerIsOwner && wComSession_CarriesVerifiedOwner(answer->askerSigned, answer->askerSigner))
            continue;
        // Of two sessions with equal expiry, the one earlier in the list is taken.
        if (!oldest || answer->expiry < oldest->expiry)
            oldest = answer;
    }
    return oldest;
}

/* Room for the answer session a new offer from this sender makes: its own
 * oldest goes first once it holds its share; at the overall limit the
 * oldest of all, but never a verified owner's for a newcomer that is not
 * one. 0 room made; -1 none may go (the offer is refused). */
static int wComSession_MakeRoomForAnswer(wComSession *session, ComMessage *message)
{
    const int newcomerIsOwner = wComSession_CarriesVerifiedOwner(message->cryptography.RSA_Validated, message->signerId);
    int32_t count = 0;
    // With a sender given, no session of that sender is passed over, so own is NULL only when the
    // count is 0.
    wComSession *own = wComSession_OldestAnswer(session, &message->src, newcomerIsOwner, &count);
    if (count >= wComSession_MAX_ANSWER_SESSIONS_PER_SENDER)
        wComSession_ReleaseAnswer(session, own);
    // Tested after the sender's own session went: in a full list, a sender at its share replaces
    // its own oldest and nobody else loses a session. The function's count variable is reused here
    // and plays no part in the limit.
    while (session->answerSessions.count >= wComSession_MAX_ANSWER_SESSIONS) {
        wComSession *oldest = wComSession_OldestAnswer(session, NULL, newcomerIsOwner, &count);
        if (!oldest) {
            NLOG_WRN(TAG, "Refused an \"Encrypt\" offer from %s: every answer session is a verified owner's",
                     ComValue_ToString(&message->src));
            return -1;
        }
        wComSession_ReleaseAnswer(session, oldest);
    }
    return 0;
}

// Adapts wComSession_MessageReceived to the handler signature. The context is the session that
// made the answer session, so decrypted messages arrive there.
static int wComSession_AnswerSessionReceived(void *context, ComMessage *message, uint64_t now)
{
    return wComSession_MessageReceived((wComSession *)context, message, now);
}

// True only if the validated signer is the sender itself; a valid signature by some other id does
// not count.
static int wComSession_SignedBySource(ComMessage *message)
{
    return message->cryptography.RSA_Signed && message->cryptography.RSA_Validated && message->src.type == UUID &&
           memcmp(message->signerId, message->src.value, UUID_SIZE) == 0;
}

// Creates, keys and lists an answer session, then tells the asker its function. Returns 0 when
// that is done and 1 when the offer was turned down with an error code. Until the session is in
// the list, each failure has to destroy it here.
static int wComSession_MakeAnswerSession(wComSession *session, ComMessage *message, const wComSessionOffer *offer,
                                         uint64_t now)
{
    ComValue function;
    // The random UUID serves as the new session's address, which the asker learns only from the
    // reply.
    ComValue_Randomize(&function, UUID);
    function.length = UUID_SIZE;
    wComSession *answer = NULL;
    if (wComSession_MakeRoomForAnswer(session, message) != 0 ||
        wComDevice_CreateSession(session->device, wComSession_UtilizerText(session), &function, NULL, &message->src,
                                 &answer) != 0) {
        wComSession_ReplyCode(session, message, wComSession_ENCRYPT_NOT_MADE, NULL);
        return 1;
    }
    wComSession_SetEncryptionKey(answer, offer->key);
    answer->releaseTokenKind = offer->hasToken ? wComSessionToken_ASKER : wComSessionToken_NONE;
    // Without a token the copy length is 0, since offer->token was not filled in.
    memcpy(answer->releaseToken, offer->token, offer->hasToken ? wComSession_TOKEN_SIZE : 0);
    answer->verifiedAsker = (uint8_t)wComSession_SignedBySource(message);
    answer->askerSigned = message->cryptography.RSA_Validated;
    if (answer->askerSigned)
        memcpy(answer->askerSigner, message->signerId, UUID_SIZE);
    // The hooks run once the key, the token and the asker's identity are set, so they can judge
    // the complete session. A negative verdict turns it down.
    int verdict = EventHooks_NewEvent(&session->hooks, wComSessionEvent_NEW_ANSWER_SESSION, answer);
    if (verdict < 0) {
        wComDevice_DestroySession(answer->device, answer);
        // Both values travel as signed bytes: a verdict of -2 gives the body 0xFC 0xFE, which is
        // -4 followed by -2.
        uint8_t body[2] = {(uint8_t)wComSession_ENCRYPT_REFUSED, (uint8_t)(int8_t)verdict};
        wComSession_ReplyService(session, message, body, sizeof(body));
        return 1;
    }
    answer->handlers = {session, NULL, wComSession_AnswerSessionReceived, NULL};
    answer->expiry = now + wComSession_ENCRYPTED_LIFETIME;
    if (LinkedList_AddLast(&session->answerSessions, answer) != 0) {
        wComDevice_DestroySession(answer->device, answer);
        wComSession_ReplyCode(session, message, wComSession_ENCRYPT_NOT_MADE, NULL);
        return 1;
    }
    // Sent only after the session is listed, so that a repeat of this offer will find it.
    wComSession_ReplyCode(session, message, wComSession_ENCRYPT_ACCEPTED, &answer->function);
    return 0;
}

static int wComSession_AnswerEncrypt(wComSession *session, ComMessage *message, uint64_t now)
{
    if (!message->cryptography.RSA_Decrypted) {
        NLOG_WRN(TAG, "Warning! Received non RSA encrypted message!");
        ComMessage_Print("wComSession_MessageReceived", message);
        return 0;
    }
    // The signer's key may be unknown here. The asker is told so and can supply its public key
    // before it offers again.
    if (message->cryptography.RSA_Signed && !message->cryptography.RSA_Validated) {
        wComSession_ReplyCode(session, message, wComSession_ENCRYPT_WANTS_KEY, NULL);
        return 1;
    }
    wComSessionOffer offer;
    if (message->type != ComMessage_Type_ServiceRequest || !session->device || wComSession_ReadOffer(message, &offer) != 0)
        return 0;
    // Without a token a repeat cannot be recognized, so such an offer makes a new session each
    // time.
    wComSession *repeated = offer.hasToken ? wComSession_FindRepeated(session, message, &offer) : NULL;
    int result = 0;
    if (repeated) {
        // A repeat means that the answer may have been lost: the same function is sent again, with
        // no new session and no event.
        repeated->expiry = now + wComSession_ENCRYPTED_LIFETIME;
        wComSession_ReplyCode(session, message, wComSession_ENCRYPT_ACCEPTED, &repeated->function);
    } else {
        result = wComSession_MakeAnswerSession(session, message, &offer, now);
    }
    mbedtls_platform_zeroize(&offer, sizeof(offer));
    return result;
}

// Finds an answer session of the sender by its token and, if a digest is given, by its key.
// Without a digest the first session with that token is taken.
static wComSession *wComSession_FindReleased(wComSession *session, ComMessage *message, const uint8_t *token,
                                             const uint8_t *digest, uint8_t digestLength)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions); node; node = node->next) {
        wComSession *answer = (wComSession *)node->data;
        if (answer->releaseTokenKind != wComSessionToken_ASKER || ComValue_Compare(&answer->remote, &message->src) != 0 ||
            memcmp(answer->releaseToken, token, wComSession_TOKEN_SIZE) != 0)
            continue;
        uint8_t own[32];
        wComSession_KeyDigest(answer, own);
        // Compares only as much as was sent, such as the first 16 of 32 bytes.
        if (digest && memcmp(own, digest, digestLength) != 0)
            continue;
        return answer;
    }
    return NULL;
}

// The sender must be the session's remote, so knowing a function is not enough to release another
// device's session.
static wComSession *wComSession_FindByFunction(wComSession *session, ComMessage *message, const ComValue *function)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->answerSessions); node; node = node->next) {
        wComSession *answer = (wComSession *)node->data;
        if (ComValue_Compare(&answer->remote, &message->src) == 0 && ComValue_Compare(&answer->function, function) == 0)
            return answer;
    }
    return NULL;
}

// The function is tried first. Token and digest are read only when it matches nothing and the body
// goes on. A release that finds no session is ignored without an answer.
static void wComSession_ReceiveRelease(wComSession *session, ComMessage *message)
{
    Buffer *body = &message->body;
    uint8_t version = 0, tokenLength = 0, digestLength = 0;
    ComValue function;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != 1 || Buffer_ReadComValue(body, &function) != 0)
        return;
    wComSession *answer = wComSession_FindByFunction(session, message, &function);
    if (!answer && body->unread > 0) {
        uint8_t token[wComSession_TOKEN_SIZE], digest[wComSession_DIGEST_MAX];
        if (Buffer_ReadUInt8(body, &tokenLength) != 0 || tokenLength != wComSession_TOKEN_SIZE ||
            Buffer_ReadBuffer(body, token, sizeof(token)) != sizeof(token))
            return;
        // The upper bound keeps the read within the digest array. A digest that is too long or cut
        // short is left out, and the token alone decides.
        int hasDigest = Buffer_ReadUInt8(body, &digestLength) == 0 && digestLength <= wComSession_DIGEST_MAX &&
                        digestLength <= body->unread;
        if (hasDigest)
            Buffer_ReadBuffer(body, digest, digestLength);
        answer = wComSession_FindReleased(session, message, token, hasDigest ? digest : NULL, digestLength);
    }
    if (answer)
        wComSession_ReleaseAnswer(session, answer);
}

static void wComSession_AnswerPubKey(wComSession *session, ComMessage *message)
{
    uint8_t version = 0;
    char id[UUID_STRING_SIZE];
    if (Buffer_ReadUInt8(&message->body, &version) != 0 || version != 1 || !session->device ||
        wComSession_UuidText(&session->device->deviceId, id) != 0)
        return;
    ComMessage *reply = NULL;
    if (wComSession_CreateResponseMessage(session, -1, message, &reply) != 0)
        return;
    ComPublicKey *record = NULL;
    // The key is looked up under this device's own id. If none is found or it is not valid, the
    // reply carries status 1 instead of status 0 and the key.
    int loaded = ComPublicKey_InitializePtr(id, 0, &record) == 1 && ComPublicKey_IsValid(record);
    int failed = Buffer_AddUInt8(&reply->body, 1) != 0;
    uint32_t length = 0;
    if (loaded)
        failed = failed || Buffer_AddInt8(&reply->body, 0) != 0 || ComPublicKey_ToBuffer(record, &reply->body, &length) != 0;
    else
        failed = failed || Buffer_AddInt8(&reply->body, 1) != 0;
    // The key has already been written into the reply, so the record can go before sending.
    ComPublicKey_DisposePtr(&record);
    if (failed || wComSession_SendMessage(session, reply, wComSession_SERVICE_REPLY_TIMEOUT, 1, NULL, NULL) != 0)
        wComSession_DestroyMessage(session, reply);
}

// Dispatches service messages by method name. A result of 1 can come only from "Encrypt", when it
// was answered with an error code; everything else yields 0, unknown methods included.
int wComSession_ServiceReceived(wComSession *session, ComMessage *message, uint64_t now)
{
    if (message->method.type != STRING)
        return 0;
    if (wComSession_MethodIs(message, "CF")) {
        // "CF" has no further effect here than to prolong a session that has a deadline.
        wComSession_Refresh(session, now);
        return 0;
    }
    if (wComSession_MethodIs(message, "Encrypt"))
        return wComSession_AnswerEncrypt(session, message, now);
    // "Encrypt" is handled above this test because wComSession_AnswerEncrypt checks the message
    // type itself. The methods below act on requests alone, so a response with the same method
    // name is not answered.
    if (message->type != ComMessage_Type_ServiceRequest)
        return 0;
    if (wComSession_MethodIs(message, "PubKey"))
        wComSession_AnswerPubKey(session, message);
    else if (wComSession_MethodIs(message, "EncryptRelease"))
        wComSession_ReceiveRelease(session, message);
    return 0;
}
