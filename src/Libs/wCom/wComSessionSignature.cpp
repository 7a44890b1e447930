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

static void wComSession_CheckChallenge(wComSession *session, ComMessage *reply)
{
    Buffer *body = &reply->body;
    int8_t code = 0;
    uint8_t length = 0;
    if (Buffer_ReadInt8(body, &code) != 0 || code != 0) {
        NLOG_ERR(TAG, "Failed to validate remote! Remote response error: %i", code);
        session->remoteState = wComSessionRemote_FAILED;
        return;
    }
    if (Buffer_ReadUInt8(body, &length) != 0 || length == 0 || body->unread < length)
        return;
    char remote[UUID_STRING_SIZE];
    Auth_ClientKey *record = NULL;
    if (session->remote.type != UUID)
        return;
    uuid_ToString(session->remote.value, remote);
    if (Auth_Client_AddKey(remote, 1, &record) != 0 || !ComPublicKey_IsValid(&record->publicKey)) {
        NLOG_ERR(TAG, "Failed to get rsaKey from ComPublicKey!");
        return;
    }
    int valid = ComKey_VerifySignature(ComPublicKey_GetKey(&record->publicKey), session->remoteChallenge,
                                       wComSession_CHALLENGE_SIZE, Buffer_GetReadPtr(body), length) == 0;
    session->remoteState = valid ? wComSessionRemote_VALIDATED : wComSessionRemote_INVALID;
    if (valid)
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
