/* The enrolment window around the claim window: when a press of the push
 * button opens the claim window, a fresh one-time code is made, the
 * session verifier is armed for it, the temporary enrolment session is
 * opened on the code's network and the code is shown on the front panel
 * while the window stays open. The module also owns the three status LEDs
 * while the controller runs: the window, the ownership state and the
 * cloud link.
 *
 * The code lives only as long as the armed window; it is never logged.
 * Main thread only: the listener runs inside the claim window's own step
 * or button handling. */
#pragma once

#include <stdint.h>

enum ControllerEnrollState {
    CONTROLLERENROLL_IDLE = 0,
    CONTROLLERENROLL_ARMED = 2      /* code made, verifier armed, session open, code on the panel */
};

constexpr uint32_t CONTROLLERENROLL_ITERATIONS = 10000;
constexpr uint64_t CONTROLLERENROLL_DERIVE_BUDGET_MS = 1500;
constexpr uint64_t CONTROLLERENROLL_SHOW_MS = 120000;
constexpr uint64_t CONTROLLERENROLL_REFRESH_MS = 30000;
constexpr uint64_t CONTROLLERENROLL_CHANNEL_LOST_MS = 2000;
constexpr uint64_t CONTROLLERENROLL_LED_MS = 250;
constexpr uint64_t CONTROLLERENROLL_ROUTE_MS = 2000;
constexpr const char *CONTROLLERENROLL_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int CONTROLLERENROLL_CODE_LENGTH = 16;
constexpr int CONTROLLERENROLL_DISPLAY_SIZE = 24;

typedef struct ControllerEnroll {
    uint8_t initialized;
    int32_t state;                          /* ControllerEnrollState */
    char code[CONTROLLERENROLL_CODE_LENGTH + 1];    /* while arming; zeroed once the session is open */
    char displayCode[CONTROLLERENROLL_DISPLAY_SIZE];    /* XXXX-XXXX-XXXX-XXXX */
    uint64_t armedAt;                       /* monotonic ms */
    uint64_t derivationMs;                  /* of the last arming */
    uint64_t nextRefresh;                   /* monotonic ms */
    uint64_t channelLostSince;              /* monotonic ms; 0 while the session is open */
    uint8_t closeWindowPending;             /* close the claim window on the next step */
    uint8_t resetInProgress;                /* the factory reset froze the LEDs */
    uint64_t nextLedUpdate;                 /* monotonic ms; 0 at the next step */
    uint64_t nextRouteCheck;                /* monotonic ms */
    uint8_t defaultRoute;
} ControllerEnroll;

extern ControllerEnroll m_Enroll;

/* 0, -1 the claim window's listener could not be set (logged). */
int ControllerEnroll_Initialize(void);
/* The claim window's listener; only open is used. */
void ControllerEnroll_OnUM(int open, int32_t reason, void *context);
void ControllerEnroll_Work(uint64_t now);   /* every pass of the controller's service task */
/* LED 0 on, 1 and 2 off, and frozen so from then on. */
void ControllerEnroll_SetResetInProgress(void);
int ControllerEnroll_IsWindowOpen(void);    /* 1 armed with the claim window and the session open */
void ControllerEnroll_Dispose(void);
