#include "Libs/wCom/wComSessionSecurity.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/wCom/wComDevice.h"

#include <string.h>

static const char *const TAG = wComSession_TAG;

constexpr uint32_t wComSession_SIGNER_SIZE = 16;
constexpr uint64_t wComSession_VALIDATE_MIN_TIMEOUT = 1000;

int wComSession_SendSignedMessage(wComSession *session, struct ComPrivateKey *key, ComMessage *message,
                                  uint64_t timeout, int32_t retries, ComMessageCallbackFunc callback, void *context)
{
    if (!key)
        return -1;
    ComKey *privateKey = ComPrivateKey_SoftUnlock(key);
    if (!privateKey)
        return -2;
    Buffer *body = &message->body;
    uint8_t signature[COMKEY_MAX_MODULUS_BYTES];
    uint32_t signatureLength = sizeof(signature);
    int result = ComKey_CreateSignature(privateKey, Buffer_GetReadPtr(body), body->unread, signature, &signatureLength);
    if (result != 0) {
        NLOG_ERR(TAG, "ComKey_CreateSignature(%i): size = %i", result, (int)body->unread);
        return -3;
    }
    uint32_t front = wComSession_SIGNER_SIZE + 1 + signatureLength;
    result = Buffer_PushDataForward(body, front);
    if (result != 0) {
        NLOG_ERR(TAG, "Buffer_PushDataForward(%u): %i", (unsigned)front, result);
        return -4;
    }
    /* The length byte holds the low 8 bits: 256 travels as 0. */
    uint8_t length = (uint8_t)signatureLength;
    Buffer_WriteBuffer(body, 0, key->id.data, wComSession_SIGNER_SIZE);
    Buffer_WriteBuffer(body, wComSession_SIGNER_SIZE, &length, 1);
    Buffer_WriteBuffer(body, wComSession_SIGNER_SIZE + 1, signature, signatureLength);
    Buffer_ResetRead(body);
    message->cryptography.RSA_Signed = 1;
    result = wComSession_SendMessage(session, message, timeout, retries, callback, context);
    if (result != 0) {
        NLOG_ERR(TAG, "wComSession_SendMessage: %i", result);
        return -5;
    }
    return 0;
}

/* 1 the signature verifies with the key the ownership rules allow for this
 * signer, else 0. An owner is known only by its pinned key. */
static int wComSession_SignatureValid(const uuid *signer, const uint8_t *data, uint32_t length,
                                      const uint8_t *signature, uint32_t signatureLength)
{
    ComKey *pinned = OwnerTrust_GetPinnedSignerKey(signer);
    if (pinned) {
        int result = ComKey_VerifySignature(pinned, data, length, signature, signatureLength);
        if (result != 0)
            NLOG_WRN(TAG, "Owner signature failed against the pinned key: %i", result);
        return result == 0;
    }
    if (OwnerTrust_IsOwnerUuid(signer) == 1) {
        NLOG_WRN(TAG, "Owner %s has no pinned key — refusing to resolve the owner identity from certs/ (OwnerTrust §4.3)",
                 signer->text);
        return 0;
    }
    Auth_ClientKey *record = NULL;
    if (Auth_Client_AddKey(signer->text, 1, &record) != 0)
        return 0;
    if (!ComPublicKey_IsValid(&record->publicKey)) {
        NLOG_ERR(TAG, "Failed to get rsaKey from ComPublicKey!");
        return 0;
    }
    return ComKey_VerifySignature(ComPublicKey_GetKey(&record->publicKey), data, length, signature, signatureLength) == 0;
}

int wComSession_VerifySignature(ComMessage *message, int decrypted)
{
    Buffer *body = &message->body;
    uint8_t signerBytes[wComSession_SIGNER_SIZE], lengthByte = 0;
    if (body->unread < wComSession_SIGNER_SIZE) {
        NLOG_ERR(TAG, "Failed to read signature id data from message!");
        return -1;
    }
    Buffer_ReadBuffer(body, signerBytes, sizeof(signerBytes));
    if (Buffer_ReadUInt8(body, &lengthByte) != 0) {
        NLOG_ERR(TAG, "Failed to read signature size from message!");
        return -1;
    }
    uint32_t length = lengthByte == 0 ? 256 : lengthByte;
    if (length != ComKey_Sign_Size_Value[ComKey_Size_1024] && length != ComKey_Sign_Size_Value[ComKey_Size_2048]) {
        NLOG_ERR(TAG, "Invalid signature size: %i", (int)length);
        return -1;
    }
    if (body->unread < length) {
        NLOG_ERR(TAG, "Failed to read signature from message!");
        return -1;
    }
    const uint8_t *signature = Buffer_GetReadPtr(body);
    Buffer_ForwardRead(body, length);
    uuid signer;
    uuid_Set(&signer, signerBytes);
    if (wComSession_SignatureValid(&signer, Buffer_GetReadPtr(body), body->unread, signature, length)) {
        message->cryptography.RSA_Validated = 1;
        memcpy(message->signerId, signerBytes, sizeof(signerBytes));
    } else if (decrypted) {
        message->cryptography.RSA_Signed = 0;
    }
    return 0;
}

int wComSession_ValidateRemote(wComSession *session, int force, uint64_t timeout)
{
    if (!session)
        return wComSessionRemote_FAILED;
    if (session->remoteState == wComSessionRemote_PENDING ||
        (!force && session->remoteState != wComSessionRemote_NOT_STARTED))
        return session->remoteState;
    session->remoteState = wComSessionRemote_FAILED;
    if (session->remote.type == NONE)
        return session->remoteState;
    ComMessage *request = NULL;
    if (wComSession_CreateMessage(session, NULL, ComMessage_Type_ServiceRequest, "Sign", -1, &request) != 0)
        return session->remoteState;
    s_read_YRL_ChosenRandomFunc(session->remoteChallenge, sizeof(session->remoteChallenge));
    Buffer_AddUInt8(&request->body, 1);
    Buffer_AddUInt8(&request->body, wComSession_CHALLENGE_SIZE);
    Buffer_AddBuffer(&request->body, session->remoteChallenge, wComSession_CHALLENGE_SIZE);
    if (timeout < wComSession_VALIDATE_MIN_TIMEOUT)
        timeout = wComSession_VALIDATE_MIN_TIMEOUT;
    int32_t retries = (int32_t)(timeout / 1000);
    if (wComSession_SendMessage(session, request, timeout, retries, wComSession_ValidateRemote_Callback, session) != 0) {
        wComSession_DestroyMessage(session, request);
        return session->remoteState;
    }
    session->remoteState = wComSessionRemote_PENDING;
    return session->remoteState;
}

/* What a "Sign" answer says of the remote: validated, invalid, failed, or
 * still pending (no signature to judge yet, or its key is not known). The
 * length byte 0 stands for a 256-byte signature, as in a signed body. */
static int32_t wComSession_JudgeChallenge(ComMessage *reply, const ComValue *remote, const uint8_t *challenge)
{
    Buffer *body = &reply->body;
    int8_t code = 0;
    uint8_t lengthByte = 0;
    if (Buffer_ReadInt8(body, &code) != 0 || code != 0) {
        NLOG_ERR(TAG, "Failed to validate remote! Remote response error: %i", code);
        return wComSessionRemote_FAILED;
    }
    if (Buffer_ReadUInt8(body, &lengthByte) != 0)
        return wComSessionRemote_PENDING;
    uint32_t length = lengthByte == 0 ? 256 : lengthByte;
    if (body->unread < length || remote->type != UUID)
        return wComSessionRemote_PENDING;
    char text[UUID_STRING_SIZE];
    Auth_ClientKey *record = NULL;
    uuid_ToString(remote->value, text);
    if (Auth_Client_AddKey(text, 1, &record) != 0 || !ComPublicKey_IsValid(&record->publicKey)) {
        NLOG_ERR(TAG, "Failed to get rsaKey from ComPublicKey!");
        return wComSessionRemote_PENDING;
    }
    int valid = ComKey_VerifySignature(ComPublicKey_GetKey(&record->publicKey), challenge, wComSession_CHALLENGE_SIZE,
                                       Buffer_GetReadPtr(body), length) == 0;
    return valid ? wComSessionRemote_VALIDATED : wComSessionRemote_INVALID;
}

static void wComSession_CheckChallenge(wComSession *session, ComMessage *reply)
{
    int32_t state = wComSession_JudgeChallenge(reply, &session->remote, session->remoteChallenge);
    if (state == wComSessionRemote_PENDING)
        return;
    session->remoteState = state;
    if (state == wComSessionRemote_VALIDATED)
        EventHooks_NewEvent(&session->hooks, wComSessionEvent_CHANGED, session);
}

int wComSession_ValidateRemote_Callback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                        uint64_t now)
{
    (void)message;
    (void)now;
    wComSession *session = (wComSession *)context;
    if (event == ComMessage_Event_RESPONSE && reply && session->remoteState == wComSessionRemote_PENDING)
        wComSession_CheckChallenge(session, reply);
    else if (event == ComMessage_Event_REMOVED && session->remoteState == wComSessionRemote_PENDING)
        session->remoteState = wComSessionRemote_FAILED;
    return 0;
}

/* ---- Whose a signed body is ----------------------------------------------------
 * Only the body is signed: a body captured from one sender can be sent again
 * by anyone, from any source id and in any session. So a valid signature
 * counts as its signer's only where the signer is bound to the sender that
 * delivers it:
 *  - the body came through an answer session whose "Encrypt" offer the same
 *    signer signed (only the offer's maker and this device hold its key), or
 *  - the signer is the sender itself (its device key record names the source
 *    id) and that sender answered a "Sign" challenge with the key, here
 *    (proofs, kept per sender) or in the session's own remote validation.
 * Any other signed body is handled as unsigned; the first one from a sender
 * not proven yet sends it the challenge, so that its later ones count. */

constexpr int wComSession_PROOF_SLOTS = 16;
constexpr uint64_t wComSession_PROOF_TIMEOUT = 3000;
constexpr uint64_t wComSession_PROOF_RETRY = 10000;     /* after a challenge that was not passed */
constexpr uint64_t wComSession_UNBOUND_LOG_GATE = 1000;

typedef struct wComSessionProof {
    uint8_t used;
    uint8_t sender[UUID_SIZE];
    int32_t state;                      /* wComSessionRemoteState */
    uint8_t challenge[wComSession_CHALLENGE_SIZE];
    uint64_t retryAt;                   /* a challenge not passed is sent again from then */
    uint64_t lastUse;
} wComSessionProof;

static wComSessionProof s_Proofs[wComSession_PROOF_SLOTS];
static uint64_t s_UnboundLoggedAt;

void wComSession_ForgetProofs(void)
{
    memset(s_Proofs, 0, sizeof(s_Proofs));
    s_UnboundLoggedAt = 0;
}

static wComSessionProof *wComSession_FindProof(const uint8_t *sender)
{
    for (wComSessionProof &proof : s_Proofs)
        if (proof.used && memcmp(proof.sender, sender, UUID_SIZE) == 0)
            return &proof;
    return NULL;
}

/* A free slot, else the one least recently asked for. */
static wComSessionProof *wComSession_NewProof(const uint8_t *sender)
{
    wComSessionProof *slot = &s_Proofs[0];
    for (wComSessionProof &proof : s_Proofs) {
        if (!proof.used) {
            slot = &proof;
            break;
        }
        if (proof.lastUse < slot->lastUse)
            slot = &proof;
    }
    memset(slot, 0, sizeof(*slot));
    slot->used = 1;
    memcpy(slot->sender, sender, UUID_SIZE);
    return slot;
}

/* The proof a "Sign" request was sent for, when its slot still holds it. */
static wComSessionProof *wComSession_ProofOf(void *context, ComMessage *request)
{
    wComSessionProof *proof = (wComSessionProof *)context;
    if (!proof->used || proof->state != wComSessionRemote_PENDING || request->dst.type != UUID ||
        memcmp(request->dst.value, proof->sender, UUID_SIZE) != 0)
        return NULL;
    return proof;
}

static int wComSession_ProofCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                     uint64_t now)
{
    wComSessionProof *proof = wComSession_ProofOf(context, message);
    if (!proof)
        return 0;
    if (event == ComMessage_Event_RESPONSE && reply) {
        int32_t state = wComSession_JudgeChallenge(reply, &message->dst, proof->challenge);
        if (state != wComSessionRemote_PENDING)
            proof->state = state;
    } else if (event == ComMessage_Event_REMOVED) {
        proof->state = wComSessionRemote_FAILED;
    }
    if (proof->state != wComSessionRemote_PENDING && proof->state != wComSessionRemote_VALIDATED)
        proof->retryAt = now + wComSession_PROOF_RETRY;
    return 0;
}

static void wComSession_Challenge(wComSession *session, wComSessionProof *proof, const ComValue *sender, uint64_t now)
{
    proof->state = wComSessionRemote_FAILED;
    proof->retryAt = now + wComSession_PROOF_RETRY;
    struct wComDevice *device = session->device;
    ComMessage *request = NULL;
    /* On the device itself: a device answers "Sign" whatever the session,
     * and a keyed session would encrypt what the peer's device reads plain. */
    if (!device || wComDevice_CreateMessage(device, ComMessage_Type_ServiceRequest, -1, &request) != 0)
        return;
    request->dst = *sender;
    ComMessage_SetMethodString(request, "Sign");
    s_read_YRL_ChosenRandomFunc(proof->challenge, sizeof(proof->challenge));
    int failed = Buffer_AddUInt8(&request->body, 1) != 0 ||
                 Buffer_AddUInt8(&request->body, wComSession_CHALLENGE_SIZE) != 0 ||
                 Buffer_AddBuffer(&request->body, proof->challenge, wComSession_CHALLENGE_SIZE) != 0;
    failed = failed || ComMessage_SetCallback(request, wComSession_ProofCallback, proof) != 0;
    if (failed || wComDevice_SendMessage(device, request, wComSession_PROOF_TIMEOUT, 1) != 0) {
        wComDevice_DestroyMessage(device, request);
        return;
    }
    proof->state = wComSessionRemote_PENDING;
}

/* 1 the sender has proven its device key; else 0, and a challenge goes out
 * unless one is under way or failed a short while ago. */
static int wComSession_SenderProven(wComSession *session, ComMessage *message, uint64_t now)
{
    if (session->remote.type != NONE && session->remoteState == wComSessionRemote_VALIDATED)
        return 1;
    wComSessionProof *proof = wComSession_FindProof(message->src.value);
    if (!proof)
        proof = wComSession_NewProof(message->src.value);
    proof->lastUse = now;
    if (proof->state == wComSessionRemote_VALIDATED)
        return 1;
    if (proof->state != wComSessionRemote_PENDING && now >= proof->retryAt)
        wComSession_Challenge(session, proof, &message->src, now);
    return 0;
}

static void wComSession_Unbind(ComMessage *message, uint64_t now)
{
    if (s_UnboundLoggedAt == 0 || now >= s_UnboundLoggedAt + wComSession_UNBOUND_LOG_GATE) {
        s_UnboundLoggedAt = now;
        uuid signer;
        uuid_Set(&signer, message->signerId);
        NLOG_WRN(TAG, "The signature of %s is not bound to its sender %s: handled as unsigned", signer.text,
                 ComValue_ToString(&message->src));
    }
    /* The signature block is read already: a session the message is handed
     * on to must not take the body for another one. */
    message->cryptography.RSA_Signed = 0;
    message->cryptography.RSA_Validated = 0;
    memset(message->signerId, 0, sizeof(message->signerId));
}

void wComSession_BindSigner(wComSession *session, ComMessage *message, int decrypted, uint64_t now)
{
    if (!message->cryptography.RSA_Validated)
        return;
    if (decrypted && session->askerSigned && memcmp(session->askerSigner, message->signerId, UUID_SIZE) == 0)
        return;
    if (message->src.type == UUID && memcmp(message->src.value, message->signerId, UUID_SIZE) == 0 &&
        wComSession_SenderProven(session, message, now))
        return;
    wComSession_Unbind(message, now);
}
