/* One wCom message as it travels through the layers: the codes that
 * classify it, the header fields as ComValues, segment bookkeeping, the body
 * Buffer, the transport's timing and resend fields, four event callbacks and
 * the results of signature and encryption handling.
 *
 * JSON bodies: a compact text of at most 499 characters travels as the text
 * and its NUL; a longer one as a 0 byte, the text length (32-bit
 * big-endian) and its zlib stream. A JSON text never starts with 00, so the
 * first byte tells the forms apart.
 *
 * Ownership: a message from ComMessage_InitializePtr belongs to whoever
 * holds the pointer, and to the transport once a send of it succeeds. The
 * body storage belongs to the message. Single thread; callbacks run inside
 * the layer that fires them. */
#pragma once

#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"

#include <stdint.h>

typedef struct json_t json_t;

enum ComMessage_Type {
    ComMessage_Type_NONE = 0,
    ComMessage_Type_Service = 1,
    ComMessage_Type_ServiceRequest = 2,
    ComMessage_Type_ServiceResponse = 3,
    ComMessage_Type_ConfirmServiceResponse = 4,
    ComMessage_Type_UnAck = 5,
    ComMessage_Type_Ack = 6,
    ComMessage_Type_ConfirmAck = 7,
    ComMessage_Type_Request = 8,
    ComMessage_Type_Response = 9,
    ComMessage_Type_ConfirmResponse = 10,
    ComMessage_Type_SegmentRequest = 11,
    ComMessage_Type_SegmentResponse = 12,
    ComMessage_Type_ConfirmSegmentResponse = 13,
    ComMessage_Type_COUNT
};

enum ComMessage_State {
    ComMessage_State_INIT = 0,
    ComMessage_State_ENQUEUED = 1,
    ComMessage_State_WAITING = 2,
    ComMessage_State_DEQUEUED = 3,
    ComMessage_State_SEGMENTED = 4,
    ComMessage_State_TIMEOUT = 5,
    ComMessage_State_REMOVE = 6,
    ComMessage_State_ERROR = 7,
    ComMessage_State_RECEIVED = 8,
    ComMessage_State_COUNT
};

enum ComMessage_ProtoType {
    ComMessage_ProtoType_NONE = 0,
    ComMessage_ProtoType_WCOM = 1,
    ComMessage_ProtoType_BACNET = 2,
    ComMessage_ProtoType_MODBUS = 3,
    ComMessage_ProtoType_LONWORKS = 4,
    ComMessage_ProtoType_MBUS = 5,
    ComMessage_ProtoType_SHELLY = 6,
    ComMessage_ProtoType_ZOLMIR = 7,
    ComMessage_ProtoType_NIMBLE = 8,
    ComMessage_ProtoType_COUNT
};

enum ComMessage_Content {
    ComMessage_Content_RAW = 0,
    ComMessage_Content_STRING = 1,
    ComMessage_Content_JSON = 2,
    ComMessage_Content_COUNT
};

/* Events passed to the callbacks. */
enum ComMessage_Event {
    ComMessage_Event_SENDING = 0,
    ComMessage_Event_SENT = 1,
    ComMessage_Event_RESENT = 2,
    ComMessage_Event_SEGMENTED = 3,
    ComMessage_Event_REQUESTING = 4,
    ComMessage_Event_TRANSFERING = 5,
    ComMessage_Event_RESPONSE = 6,
    ComMessage_Event_SEGMENTEDRESPONSE = 7,
    ComMessage_Event_CONFIRMED = 8,
    ComMessage_Event_DONE = 9,
    ComMessage_Event_TIMEOUT = 10,
    ComMessage_Event_ERROR = 11,
    ComMessage_Event_REMOVED = 12,
    ComMessage_Event_CHUNK_START = 13,
    ComMessage_Event_CHUNK_NEXT = 14,
    ComMessage_Event_CHUNK_SENT = 15,
    ComMessage_Event_CHUNK_END = 16,
    ComMessage_Event_DECRYPTION_ERROR = 17,
    ComMessage_Event_COUNT
};

/* Names by code ("NONE", "Service", ...; "INIT", ...; "WCOM", ...; "RAW",
 * ...; "SENDING", ...). */
extern const char *const ComMessage_Type_PRI[ComMessage_Type_COUNT];
extern const char *const ComMessage_State_PRI[ComMessage_State_COUNT];
extern const char *const ComMessage_ProtoType_PRI[ComMessage_ProtoType_COUNT];
extern const char *const ComMessage_Content_PRI[ComMessage_Content_COUNT];
extern const char *const ComMessage_Event_PRI[ComMessage_Event_COUNT];

constexpr uint32_t COMMESSAGE_CALLBACK_SLOTS = 4;
constexpr int32_t COMMESSAGE_GROWING_BODY = 64;        /* body of a negative body size */
constexpr uint32_t COMMESSAGE_METHOD_MAX = 128;         /* characters of a method text */
constexpr uint32_t COMMESSAGE_JSON_PLAIN_MAX = 499;     /* longer JSON texts are compressed */
/* A compressed body states its own length; a peer's claim above this is
 * refused before anything is allocated. */
constexpr uint32_t COMMESSAGE_JSON_INFLATED_MAX = 1024 * 1024;

struct ComMessage;

/* (context, event, message, reply or NULL, monotonic now) -> 0 to let the
 * next slot run, non-zero to stop. */
typedef int (*ComMessageCallbackFunc)(void *context, int32_t event, struct ComMessage *message,
                                      struct ComMessage *reply, uint64_t now);

/* A slot whose function is NULL is free. */
typedef struct ComMessageCallback {
    void *context;
    ComMessageCallbackFunc function;
} ComMessageCallback;

typedef struct ComMessage {
    int32_t type;               /* ComMessage_Type */
    int32_t state;              /* ComMessage_State */
    int32_t proto;              /* ComMessage_ProtoType */
    int32_t content;            /* ComMessage_Content */
    ComValue id;
    ComValue src;
    ComValue dst;
    ComValue sequence;
    ComValue network;
    ComValue function;
    ComValue channel;           /* a session's name, such as "STRING(Core)" */
    ComValue method;
    struct {
        ComValue id;            /* transfer id */
        uint32_t size;          /* total size of the transfer */
        uint32_t address;       /* offset of this segment */
    } segment;
    Buffer body;
    uint64_t timeout;           /* ms; total time-out, set by the transport */
    uint64_t time;              /* monotonic ms when queued for sending */
    ComMessageCallback callbacks[COMMESSAGE_CALLBACK_SLOTS];
    uint8_t highSpeed;
    int32_t tries;              /* sends for resending (0: none), set by the transport */
    uint8_t retry;              /* resends made so far */
    uint64_t nextResend;        /* monotonic ms of the next resend (0: none) */
    uint8_t hops;
    struct {
        uint8_t RSA_Signed;
        uint8_t RSA_Validated;
        uint8_t RSA_Encrypted;
        uint8_t RSA_Decrypted;
        uint8_t AES_Encrypted;
        uint8_t AES_Decrypted;
    } cryptography;
    uint8_t signerId[16];       /* key of the validated signature; valid when RSA_Validated */
    /* Set by the transport when the final answer arrives while the message
     * is still SEGMENTED: its segment sender then ends it instead of
     * waiting for an answer that already came. Never copied. */
    uint8_t answered;
} ComMessage;

/* Construction. bodySize 0: no body; negative: a 64-byte growing body;
 * positive: a fixed body of that size. */
void ComMessage_Clear(ComMessage *message);                                   /* all zero */
int ComMessage_Initialize(ComMessage *message, int32_t type, int32_t bodySize);   /* 0, -1 no body memory */
/* 0; -1 no record memory, -2 no body memory (nothing is left allocated). */
int ComMessage_InitializePtr(int32_t type, int32_t bodySize, ComMessage **out);
void ComMessage_Dispose(ComMessage *message);                                 /* frees the body */
void ComMessage_DisposePtr(ComMessage **message);                             /* body, record, *message = NULL */
int ComMessage_Alloc(ComMessage *message, uint32_t size);                     /* fixed body: 0, -1 */
void ComMessage_Reset(ComMessage *message);                                   /* empties the body */
void ComMessage_Free(ComMessage *message);                                    /* as ComMessage_Dispose */

/* Header copy: codes, header values, segment fields, hops, retry, the
 * cryptography flags and the signer; not the state, body, timing or
 * callbacks. */
void ComMessage_Set(ComMessage *destination, const ComMessage *source);
/* ComMessage_Set, then the destination body holds the source's whole
 * content: 0, -1, -2 as Buffer_AddBuffer. */
int ComMessage_Copy(ComMessage *destination, const ComMessage *source);
int ComMessage_Clone(ComMessage *destination, const ComMessage *source);
/* 0 (an empty text leaves the method NONE), -1 over 128 characters. */
int ComMessage_SetMethodString(ComMessage *message, const char *text);

int ComMessage_ReadValue(ComMessage *message, ComValue *value);               /* Buffer_ReadComValue */
int ComMessage_WriteValue(ComMessage *message, const ComValue *value);        /* Buffer_AddComValue */

/* Appends the JSON body (NULL writes "{}"): 0, -1 dump failed, -2 the body
 * refused the bytes (nothing stays appended), -3 no memory, -4 compression
 * failed. Sets content to JSON on success. */
int ComMessage_SetJSON(ComMessage *message, json_t *value);
/* The body's JSON value at the read position, owned by the caller; NULL
 * (logged) when content is not JSON or the body does not decode. */
json_t *ComMessage_ReadJSON(ComMessage *message);

/* Callbacks: slots are filled from 0 and fired from 3 down, so the one set
 * last runs first. */
int ComMessage_SetCallback(ComMessage *message, ComMessageCallbackFunc function, void *context);  /* 0, -1 full */
/* 0 with *slot the first slot of that context, 1 none. */
int ComMessage_GetCallback(ComMessage *message, void *context, ComMessageCallback **slot);
int ComMessage_RemoveCallback(ComMessage *message, void *context);             /* 0 */
/* The first non-zero callback result, else 0. */
int ComMessage_EventCallback(ComMessage *message, int32_t event, ComMessage *reply, uint64_t now);

/* CRC-32 over the text forms of id, src, dst, network, function, channel
 * and method, seeded with ~retry. */
uint32_t ComMessage_GetHeaderCRC(ComMessage *message);
void ComMessage_Print(const char *label, ComMessage *message);                /* dump to stdout */
