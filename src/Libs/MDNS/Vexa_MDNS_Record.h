/* The DNS message codec of the mDNS browser (RFC 1035 wire form, RFC 6762
 * flags): a reader of whole messages that follows compression pointers, and
 * a builder that compresses the names it writes.
 *
 * Reading never trusts the message: every label, pointer and record must
 * lie inside it, at most 16 pointers are followed for one name (so a
 * pointer loop ends), and a name must fit the caller's buffer. The builder
 * stops at the first write that does not fit and fails every later one, so
 * a message is either whole or refused.
 *
 * Codes of every operation: -1 missing argument, -2 no room or an earlier
 * overflow, -3 label longer than 63, -4 empty label or malformed message,
 * -5 value too large, -6 not found. */
#pragma once

#include <stdint.h>

constexpr uint32_t DNS_HEADER_SIZE = 12;
constexpr uint32_t DNS_NAME_MAX = 255;                 /* characters of a name text */
constexpr uint32_t DNS_LABEL_MAX = 63;
constexpr uint32_t DNS_POINTER_LIMIT = 16;
constexpr uint32_t DNS_COMPRESSION_ENTRIES = 40;
constexpr uint32_t DNS_COMPRESSION_OFFSET_LIMIT = 0x4000; /* a pointer holds 14 bits */

constexpr uint16_t DNS_TYPE_A = 1;
constexpr uint16_t DNS_TYPE_PTR = 12;
constexpr uint16_t DNS_TYPE_TXT = 16;
constexpr uint16_t DNS_TYPE_AAAA = 28;
constexpr uint16_t DNS_TYPE_SRV = 33;
constexpr uint16_t DNS_TYPE_NSEC = 47;
constexpr uint16_t DNS_CLASS_IN = 1;
constexpr uint16_t DNS_CLASS_FLAG = 0x8000;             /* cache-flush (records), unicast response (questions) */
constexpr uint16_t DNS_FLAGS_RESPONSE = 0x8400;         /* response, authoritative */

typedef struct DNS_CompressionEntry {
    char suffix[DNS_NAME_MAX + 1];
    uint16_t offset;
} DNS_CompressionEntry;

typedef struct DNS_Builder {
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t position;
    DNS_CompressionEntry table[DNS_COMPRESSION_ENTRIES];
    uint32_t tableCount;
    uint16_t questions;
    uint16_t answers;
    uint16_t additional;            /* the authority count is always 0 */
    uint8_t overflow;
} DNS_Builder;

typedef struct DNS_Reader {
    const uint8_t *message;
    uint32_t length;
    uint32_t position;
    uint16_t id;
    uint16_t questions;
    uint16_t answers;
    uint16_t authority;
    uint16_t additional;
    uint32_t nextQuestion;
    uint32_t nextRecord;
    uint8_t questionsSkipped;
} DNS_Reader;

typedef struct DNS_Question {
    char name[DNS_NAME_MAX + 1];
    uint16_t type;
    uint16_t klass;                 /* low 15 bits */
    uint8_t unicastResponse;        /* top bit of the class field */
} DNS_Question;

typedef struct DNS_Record {
    char name[DNS_NAME_MAX + 1];    /* owner */
    uint16_t type;
    uint16_t klass;                 /* low 15 bits */
    uint8_t cacheFlush;
    uint32_t ttl;                   /* seconds */
    uint8_t a[4];                   /* A */
    uint8_t aaaa[16];               /* AAAA */
    char target[DNS_NAME_MAX + 1];  /* PTR and SRV */
    uint16_t priority, weight, port;/* SRV */
    const uint8_t *txt;             /* TXT: inside the message */
    uint16_t txtLength;
} DNS_Record;

/* Builder. capacity must be at least 12 (else -2). */
int DNS_Builder_BeginQuery(DNS_Builder *builder, uint8_t *buffer, uint32_t capacity, uint16_t id);     /* 0 */
int DNS_Builder_BeginResponse(DNS_Builder *builder, uint8_t *buffer, uint32_t capacity, uint16_t id);  /* 0 */
int DNS_Builder_WriteName(DNS_Builder *builder, const char *name);                                     /* 0 */
int DNS_AppendQuestion(DNS_Builder *builder, const char *name, uint16_t type, uint16_t klass, int unicastResponse);
/* Records: 0; additional counts the record as additional instead of an answer. */
int DNS_AppendPTR(DNS_Builder *builder, const char *name, const char *target, uint32_t ttl, int additional);
int DNS_AppendSRV(DNS_Builder *builder, const char *name, uint16_t priority, uint16_t weight, uint16_t port,
                  const char *target, uint32_t ttl, int additional);
int DNS_AppendTXT(DNS_Builder *builder, const char *name, const char *const *strings, uint32_t count, uint32_t ttl,
                  int additional);
int DNS_AppendA(DNS_Builder *builder, const char *name, const uint8_t address[4], uint32_t ttl, int additional);
int DNS_AppendAAAA(DNS_Builder *builder, const char *name, const uint8_t address[16], uint32_t ttl, int additional);
int DNS_AppendNSEC(DNS_Builder *builder, const char *name, const uint16_t *types, uint32_t count, uint32_t ttl,
                   int additional);
int DNS_Builder_Finish(DNS_Builder *builder);       /* the message length; counts written into the header */

/* Reader. */
int DNS_Query_Begin(DNS_Reader *reader, const uint8_t *message, uint32_t length);   /* 0; -4 under 12 bytes */
int DNS_Query_NextQuestion(DNS_Reader *reader, DNS_Question *question);              /* 1, 0 no more */
/* 1 one record, 0 no more: answers, authority and additional records in
 * message order (questions are skipped on the first call). After a
 * negative result the reader gives nothing more. */
int DNS_Reader_NextRecord(DNS_Reader *reader, DNS_Record *record);
/* Bytes the name takes at position (up to and with its first pointer). */
int DNS_ParseName(const uint8_t *message, uint32_t length, uint32_t position, char *out, uint32_t capacity);
/* In TXT data (length-prefixed strings): "key" or "key=value", key compared
 * ignoring case. 0 found (*value inside the data, not terminated), -6 not. */
int DNS_TXT_Find(const uint8_t *txt, uint32_t length, const char *key, const uint8_t **value, uint32_t *valueLength);
