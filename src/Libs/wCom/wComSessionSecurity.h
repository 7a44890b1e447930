/* The steps the session core runs from the security half of the sessions
 * (encryption in wComSessionSecurity.cpp, signatures in
 * wComSessionSignature.cpp). Not for other modules. */
#pragma once

#include "Libs/wCom/wComSession.h"

constexpr const char *wComSession_TAG = "wComSession";

/* 1 for the Service class (types 1 to 4), else 0. */
int wComSession_IsServiceClass(int32_t type);

/* Receiving. The message being handled is *current; a decrypted copy
 * replaces it and is kept in *copy for the caller to dispose.
 * 0 go on, -1 drop the message. */
/* Wipes and frees a decrypted copy (it may hold a session key). */
void wComSession_DropCopy(ComMessage **copy);
int wComSession_SecurityReceive(wComSession *session, ComMessage **current, ComMessage **copy, uint64_t now);
/* A signed body: verifies it, records the signer, leaves the read position
 * after the signature. 0 go on, -1 a malformed block (logged): drop. */
int wComSession_VerifySignature(ComMessage *message, int decrypted);
/* A validated signature stays the signer's only when the signer is bound to
 * the sender: the answer session (decrypted by it) whose offer the signer
 * signed, or the sender itself once it passed a "Sign" challenge. Otherwise
 * the message is left unsigned (RSA_Validated 0, no signer). */
void wComSession_BindSigner(wComSession *session, ComMessage *message, int decrypted, uint64_t now);
/* "CF", "Encrypt", "PubKey", "EncryptRelease": the session's result. */
int wComSession_ServiceReceived(wComSession *session, ComMessage *message, uint64_t now);

/* Sending: encrypts the body when the session (or the answer session a
 * reply goes back through) holds a key. 0, or the send's failure code. */
int wComSession_EncryptForSend(wComSession *session, ComMessage *message);

/* Work: expiries and the "Encrypt" state machine. */
void wComSession_SecurityWork(wComSession *session, uint64_t now);
/* On dispose: the answer sessions are destroyed. */
void wComSession_DestroyAnswerSessions(wComSession *session);
