/* Software update. The hook record g_OTA carries the operations of the
 * update; an empty hook means the operation is not offered. The controller
 * fills Start at its start-up. While the record exists the core reports
 * that software update is offered. */
#pragma once

#include <stdint.h>

struct wComSession;

typedef struct OTAHooks {
    int (*Start)(const char *url, const uint8_t md5[16]);  /* 0 started */
    int (*Pause)(void);                                    /* 0 paused */
    int (*Resume)(void);                                   /* 0 resumed */
    int (*Stop)(void);                                     /* 0 abandoned */
    int (*Status)(int32_t *progress);                      /* the state; 8 and 10: failed */
    void (*Work)(uint64_t now);                            /* every turn of the task */
    int32_t target;                                        /* version of the last start */
    struct wComSession *session;                           /* "STRING(OTA)" */
} OTAHooks;

/* NULL until OTA_Initialize made it. */
extern OTAHooks *g_OTA;

int OTA_Initialize(void);       /* 0, 1 already initialized, -1 no memory */
