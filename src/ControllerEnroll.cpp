/* The enrolment window: the one-time code, its verifier, its session and
 * its place on the panel, all tied to the claim window; and the status
 * LEDs. */
#include "ControllerEnroll.h"

#include "VexaController.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/OwnerTrust/crypto.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/SystemTime/SystemTime.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "ControllerEnroll";

ControllerEnroll m_Enroll;

/* Zeroing that the compiler may not drop as a dead store. */
static void ControllerEnroll_Wipe(void *data, size_t length)
{
    volatile uint8_t *bytes = (volatile uint8_t *)data;
    while (length--)
        *bytes++ = 0;
}

// Takes down every part without asking how far arming got, so Abort can call it before state
// becomes ARMED. closeWindowPending and resetInProgress are left alone: the first is the caller's
// to set or clear, the second must outlast the window.
static void ControllerEnroll_TearDown(void)
{
    OwnerTrust_EnrollSession_Close();
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OledService_ClearSystemCode();
    ControllerEnroll_Wipe(m_Enroll.code, sizeof(m_Enroll.code));
    ControllerEnroll_Wipe(m_Enroll.displayCode, sizeof(m_Enroll.displayCode));
    m_Enroll.armedAt = 0;
    m_Enroll.derivationMs = 0;
    m_Enroll.nextRefresh = 0;
    m_Enroll.channelLostSince = 0;
    m_Enroll.state = CONTROLLERENROLL_IDLE;
    // Closing the claim window during a factory reset can lead here, and LED 0 must then stay as
    // the reset set it.
    if (!m_Enroll.resetInProgress)
        StatusLed_Set(0, STATUSLED_OFF);
    // Zero lets UpdateLeds run on the next step instead of waiting out the rest of its 250 ms.
    m_Enroll.nextLedUpdate = 0;
}

static void ControllerEnroll_Abort(const char *reason)
{
    NLOG_ERR(TAG, "Enrollment window aborted: %s", reason);
    ControllerEnroll_TearDown();
    // Open runs inside the claim window's listener, so the close is only noted here and Work
    // carries it out. The flag is set after the teardown and stays until Work, a new opening or a
    // close event clears it.
    m_Enroll.closeWindowPending = 1;
}

/* 16 characters of the alphabet from 16 random bytes; 0, -1. */
static int ControllerEnroll_MakeCode(void)
{
    uint8_t random[CONTROLLERENROLL_CODE_LENGTH];
    int result = MatterCrypto_RandomBytes(random, sizeof(random));
    // The alphabet has 32 characters, so the low five bits pick one, and as 256 is a multiple of
    // 32 each is equally likely. A byte of 42 gives 42 & 31 = 10, the character A.
    for (int i = 0; i < CONTROLLERENROLL_CODE_LENGTH; i++)
        m_Enroll.code[i] = CONTROLLERENROLL_ALPHABET[random[i] & 31];
    m_Enroll.code[CONTROLLERENROLL_CODE_LENGTH] = '\0';
    ControllerEnroll_Wipe(random, sizeof(random));
    if (result != 0 || !OwnerTrust_Passcode_IsCanonical(m_Enroll.code))
        return -1;
    return 0;
}

static void ControllerEnroll_BuildDisplayCode(void)
{
    const char *c = m_Enroll.code;
    snprintf(m_Enroll.displayCode, sizeof(m_Enroll.displayCode), "%.4s-%.4s-%.4s-%.4s", c, c + 4, c + 8, c + 12);
}

// Derives the verifier, opens the session, then shows the code; state becomes ARMED only at the
// end, so a failure on the way leaves through Abort and Work does not watch a half-built window.
static void ControllerEnroll_Arm(uint64_t now)
{
    char reason[64];
    uint64_t started = SystemMonotonicMS(NULL);
    int result = OwnerTrust_Passcode_ArmFromCode(m_Enroll.code, CONTROLLERENROLL_ITERATIONS);
    m_Enroll.derivationMs = SystemMonotonicMS(NULL) - started;
    if (result != 0) {
        snprintf(reason, sizeof(reason), "session verifier derivation failed (%i)", result);
        ControllerEnroll_Abort(reason);
        return;
    }
    if (m_Enroll.derivationMs > CONTROLLERENROLL_DERIVE_BUDGET_MS)
        NLOG_WRN(TAG, "Session verifier derivation took %llu ms, over its %llu ms budget",
                 (unsigned long long)m_Enroll.derivationMs, (unsigned long long)CONTROLLERENROLL_DERIVE_BUDGET_MS);
    result = OwnerTrust_EnrollSession_Open(m_Enroll.code);
    if (result != 0) {
        snprintf(reason, sizeof(reason), "OwnerTrust_EnrollSession_Open failed (%i)", result);
        ControllerEnroll_Abort(reason);
        return;
    }
    // Both users of the plain code are done by now. The display form must be built before the
    // wipe, since it is copied from code; it stays for the refreshes until the teardown.
    ControllerEnroll_BuildDisplayCode();
    ControllerEnroll_Wipe(m_Enroll.code, sizeof(m_Enroll.code));
    OledService_ShowSystemCode(m_Enroll.displayCode, CONTROLLERENROLL_SHOW_MS);
    if (!m_Enroll.resetInProgress)
        StatusLed_Set(0, STATUSLED_BLINK_SLOW);
    m_Enroll.state = CONTROLLERENROLL_ARMED;
    m_Enroll.armedAt = now;
    // now was read before the derivation, so the first refresh counts from there: opened at 5000,
    // due at 35000 even if deriving took 1200 ms.
    m_Enroll.nextRefresh = now + CONTROLLERENROLL_REFRESH_MS;
    m_Enroll.channelLostSince = 0;
    m_Enroll.nextLedUpdate = 0;
}

static void ControllerEnroll_Open(void)
{
    if (m_Enroll.state == CONTROLLERENROLL_ARMED) {
        NLOG_WRN(TAG, "UM opened while a window was still armed — rebuilding it");
        ControllerEnroll_TearDown();
    }
    // A close left over from an aborted window would otherwise make the next Work shut this new
    // one.
    m_Enroll.closeWindowPending = 0;
    if (ControllerEnroll_MakeCode() != 0) {
        ControllerEnroll_Abort("CSPRNG failed");
        return;
    }
    ControllerEnroll_Arm(SystemMonotonicMS(NULL));
}

void ControllerEnroll_OnUM(int open, int32_t reason, void *context)
{
    (void)reason;
    (void)context;
    if (!m_Enroll.initialized)
        return;
    if (open) {
        ControllerEnroll_Open();
        return;
    }
    // Runs for an idle window too. The claim window is already closed, so a pending close has
    // nothing left to do and must not hit the next opening.
    ControllerEnroll_TearDown();
    m_Enroll.closeWindowPending = 0;
}

int ControllerEnroll_Initialize(void)
{
    memset(&m_Enroll, 0, sizeof(m_Enroll));
    OwnerTrust_EnrollSession_Close();
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OledService_ClearSystemCode();
    // Without the listener nothing would arm, so this failure is final and initialized stays 0,
    // which turns Work, OnUM and Dispose into no-ops. The hold predicate below is optional: its
    // failure is logged and 0 still returned.
    int result = OwnerTrust_UM_SetListener(ControllerEnroll_OnUM, NULL);
    if (result != 0) {
        NLOG_ERR(TAG, "OwnerTrust_UM_SetListener failed (%i) — a button press would open UM with no code, no channel",
                 result);
        return -1;
    }
    result = OwnerTrust_UM_SetHoldPredicate(OwnerTrust_EnrollSession_HoldPredicate, NULL);
    if (result != 0)
        NLOG_WRN(TAG, "OwnerTrust_UM_SetHoldPredicate failed (%i) — the window will not slide during a session",
                 result);
    m_Enroll.initialized = 1;
    return 0;
}

/* The armed window while the claim window is open: the panel refresh and
 * the watch on the session's channel. The session stays open while the
 * cloud link is down and being reconnected, but no app reaches the window
 * then: that counts as a lost channel, and a link back within the grace
 * keeps the window and its code. */
static void ControllerEnroll_WatchArmed(uint64_t now)
{
    if (now >= m_Enroll.nextRefresh) {
        OledService_ShowSystemCode(m_Enroll.displayCode, CONTROLLERENROLL_SHOW_MS);
        m_Enroll.nextRefresh = now + CONTROLLERENROLL_REFRESH_MS;
    }
    if (OwnerTrust_EnrollSession_ChannelUp()) {
        m_Enroll.channelLostSince = 0;
        return;
    }
    if (m_Enroll.channelLostSince == 0) {
        /* 0 means "not lost": a loss noticed at time 0 counts from 1 ms */
        m_Enroll.channelLostSince = now ? now : 1;
        return;
    }
    // A loss first seen at 10000 closes the window at the first step from 12000 on; one step with
    // the channel up in between starts the count afresh.
    if (now - m_Enroll.channelLostSince >= CONTROLLERENROLL_CHANNEL_LOST_MS) {
        NLOG_WRN(TAG, "Enrollment channel lost while the window is open — closing UM");
        OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    }
}

static int32_t ControllerEnroll_CloudLed(uint64_t now)
{
    // The lookup runs at most every 2000 ms and its answer is kept between, while the LEDs are
    // recomputed every 250 ms. The encrypted session is read each time and wins over the route.
    if (now >= m_Enroll.nextRouteCheck) {
        char name[VEXACONTROLLER_IFNAME_SIZE];
        m_Enroll.defaultRoute = get_default_route_interface(name) == 0;
        m_Enroll.nextRouteCheck = now + CONTROLLERENROLL_ROUTE_MS;
    }
    if (g_AuthClient && g_AuthClient->encryptedSession)
        return STATUSLED_ON;
    return m_Enroll.defaultRoute ? STATUSLED_BLINK_SLOW : STATUSLED_OFF;
}

static void ControllerEnroll_UpdateLeds(uint64_t now)
{
    if (m_Enroll.resetInProgress || (m_Enroll.nextLedUpdate != 0 && now < m_Enroll.nextLedUpdate))
        return;
    m_Enroll.nextLedUpdate = now + CONTROLLERENROLL_LED_MS;
    int32_t cloud = ControllerEnroll_CloudLed(now);
    if (OwnerTrust_UM_IsOpen()) {
        StatusLed_Set(0, STATUSLED_BLINK_SLOW);
        StatusLed_Set(1, STATUSLED_OFF);
        StatusLed_Set(2, STATUSLED_OFF);
        return;
    }
    int32_t state = OwnerTrust_GetState();
    StatusLed_Set(0, STATUSLED_OFF);
    StatusLed_Set(1, state == OWNERTRUST_STATE_PENDING ? STATUSLED_BLINK_SLOW
                     : state == OWNERTRUST_STATE_OWNED ? STATUSLED_ON
                                                       : STATUSLED_OFF);
    StatusLed_Set(2, cloud);
}

void ControllerEnroll_Work(uint64_t now)
{
    if (!m_Enroll.initialized)
        return;
    OwnerTrust_EnrollSession_Work(now);
    if (m_Enroll.closeWindowPending) {
        m_Enroll.closeWindowPending = 0;
        if (OwnerTrust_UM_IsOpen())
            OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    }
    int open = OwnerTrust_UM_IsOpen();
    if (m_Enroll.state == CONTROLLERENROLL_ARMED && open)
        ControllerEnroll_WatchArmed(now);
    // The window is asked again because WatchArmed may just have closed it, which open would not
    // show. The idle branch clears a code still on the panel with no window behind it.
    if (m_Enroll.state == CONTROLLERENROLL_ARMED && !OwnerTrust_UM_IsOpen())
        ControllerEnroll_TearDown();
    else if (m_Enroll.state == CONTROLLERENROLL_IDLE && OledService_SystemCodeActive() && !OwnerTrust_UM_IsOpen())
        OledService_ClearSystemCode();
    ControllerEnroll_UpdateLeds(now);
}

void ControllerEnroll_SetResetInProgress(void)
{
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(1, STATUSLED_OFF);
    StatusLed_Set(2, STATUSLED_OFF);
    // Nothing but Initialize's zeroing clears this again; teardowns and UpdateLeds leave the LEDs
    // alone while it is set.
    m_Enroll.resetInProgress = 1;
}

int ControllerEnroll_IsWindowOpen(void)
{
    return m_Enroll.state == CONTROLLERENROLL_ARMED && OwnerTrust_UM_IsOpen() && OwnerTrust_EnrollSession_IsOpen();
}

void ControllerEnroll_Dispose(void)
{
    if (!m_Enroll.initialized)
        return;
    ControllerEnroll_TearDown();
    OwnerTrust_UM_SetHoldPredicate(NULL, NULL);
    OwnerTrust_UM_SetListener(NULL, NULL);
    m_Enroll.initialized = 0;
}
