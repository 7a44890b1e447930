/*
 * Keeps the single registered module and runs the claim window as a two-state machine in
 * file-level variables. Registration comes first, then OwnerTrust_Module_SetPersistence, because
 * OwnerTrust_UM_Refusal declines every opening until the restore callback has run. A button press
 * and the periodic work step both ask that refusal function before they open through UM_Open.
 * OwnerTrust_UM_Work also moves or enforces the close time. Outside the test reset, the listener
 * hears only real changes between open and closed.
 */
#include "Libs/OwnerTrust/OwnerTrust_Module.h"

#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/SystemTime/SystemTime.h"
#include "VaruRori.h"

#include <stdio.h>
#include <string.h>

static OwnerTrustModule m_Module;
static uint8_t m_Registered;
static OwnerTrustModuleSave m_Save;
static OwnerTrustModuleRestore m_Restore;
static uint8_t m_RestoreDone;
// 0 means that no work step has run yet, so a first clock reading of 0 is stored as 1.
static uint64_t m_FirstWork;
static uint8_t m_BannerPrinted;

static int32_t m_State;
// On the SystemMonotonicMS clock; the now given to OwnerTrust_UM_Work is compared with it and must
// come from the same clock.
static uint64_t m_CloseAt;
static int32_t m_PatternClicks = 1;
static uint64_t m_PatternMinHold;
static OwnerTrustUMListener m_Listener;
static void *m_ListenerCtx;
static OwnerTrustUMHold m_Hold;
static void *m_HoldCtx;

static int Module_Refuse(int code, const char *why)
{
    printf("❌ OwnerTrust: module registration refused — %s\n", why);
    fflush(stdout);
    return code;
}

// All checks come before the first write, so a refused call leaves the registry as it was. Flags
// count only when they are exactly 1.
int OwnerTrust_RegisterModule(const OwnerTrustModule *module)
{
    if (!module || !module->admit || !module->resetAllowed)
        return Module_Refuse(-1, "admit/resetAllowed are mandatory (PP §8.4)");
    if (m_Registered)
        return Module_Refuse(-2, "a module is already registered");
    uuid buildType;
    if (uuid_Parse(&buildType, VARURORI_DEVICE_TYPE) != 0)
        return Module_Refuse(-3, "VARURORI_DEVICE_TYPE is not a uuid");
    if (memcmp(buildType.data, module->deviceType.data, UUID_SIZE) != 0)
        return Module_Refuse(-3, "deviceType does not match this build (PP §18.7)");
    if (module->multiOwner == 1 && module->permissive != 1)
        return Module_Refuse(-4, "multiOwner requires permissive (C8, OwnerTrustKZ PRD01)");
    if (module->alwaysOpen == 1 && module->multiOwner != 1)
        return Module_Refuse(-5, "alwaysOpen requires multiOwner (C9, PP §8.1-A2)");
    // The struct is copied, so the caller's may go away, but its context pointer is used for as
    // long as the module is registered.
    m_Module = *module;
    m_Registered = 1;
    printf("✅ OwnerTrust: module registered for type %s%s%s%s\n", buildType.text,
           module->permissive == 1 ? " — PERMISSIVE admission (PP §8.4 explicit)" : "",
           module->multiOwner == 1 ? " — MULTI-OWNER session UM (OwnerTrustKZ D4)" : "",
           module->alwaysOpen == 1 ? " — ALWAYS-OPEN UM, passcode is the only gate (PP §8.1-A2)" : "");
    fflush(stdout);
    return 0;
}

const OwnerTrustModule *OwnerTrust_GetModule(void)
{
    return m_Registered ? &m_Module : NULL;
}

int OwnerTrust_Module_MultiOwner(void)
{
    return m_Registered && m_Module.multiOwner == 1;
}

int OwnerTrust_Module_AlwaysOpen(void)
{
    return m_Registered && m_Module.alwaysOpen == 1;
}

uint32_t OwnerTrust_Module_Capabilities(void)
{
    if (OwnerTrust_Module_MultiOwner())
        return OWNERTRUST_CAP_MULTI_OWNER | OWNERTRUST_CAP_OWNER_ADD_OVER_SESSION;
    return OWNERTRUST_CAP_RESET_FOR_NEW_OWNER;
}

// Restore runs inside this call, also when nothing is stored: it then gets 64 zero bytes and
// hasState 0. After -2 the restored flag is not set, so the window stays refused until a call
// succeeds.
int OwnerTrust_Module_SetPersistence(OwnerTrustModuleSave save, OwnerTrustModuleRestore restore)
{
    if (!m_Registered || !save || !restore)
        return -1;
    m_Save = save;
    m_Restore = restore;
    uint8_t state[OWNERTRUST_MODULE_STATE_SIZE] = {0};
    int has = OwnerTrust_GetModuleState(state);
    if (has < 0)
        return -2;
    restore(m_Module.context, state, has == 1 ? 1 : 0);
    m_RestoreDone = 1;
    return 0;
}

int OwnerTrust_Module_IsRestored(void)
{
    return m_RestoreDone;
}

int OwnerTrust_Module_StateChanged(void)
{
    if (!m_Registered || !m_Save)
        return -1;
    // Zeroed first because all 64 bytes are stored: a save that writes 10 leaves 54 zero bytes
    // behind them.
    uint8_t state[OWNERTRUST_MODULE_STATE_SIZE] = {0};
    int written = m_Save(m_Module.context, state, (int32_t)sizeof state);
    if (written < 0 || written > (int)sizeof state)
        return -2;
    return OwnerTrust_SetModuleState(state);
}

// The first call only notes the time. With a first now of 5000, the check is made once, at the
// first call from 15000 on.
void OwnerTrust_Module_BootCheck(uint64_t now)
{
    if (m_BannerPrinted)
        return;
    if (m_FirstWork == 0) {
        m_FirstWork = now ? now : 1;
        return;
    }
    if (now < m_FirstWork + OWNERTRUST_MODULE_BANNER_MS)
        return;
    m_BannerPrinted = 1;
    if (!m_Registered) {
        printf("❌ OwnerTrust: NO MODULE REGISTERED — UnsafeMode permanently closed, enrollment impossible (PP §18.7)\n");
        fflush(stdout);
    }
}

const char *OwnerTrust_UM_Refusal(void)
{
    if (!m_Registered)
        return "no module registered (PP §18.7)";
    if (!OwnerTrust_Module_IsRestored())
        return "module state not restored yet (PP §8.2(4))";
    if (m_Module.multiOwner != 1 && OwnerTrust_GetState() != OWNERTRUST_STATE_UNOWNED)
        return "device is owned";
    // Asked last, so the product's callback runs only when nothing else refuses. An always-open
    // module is asked again at each work step while the window is closed.
    if (m_Module.admit(m_Module.context) != 1)
        return "admission policy declined (PP §8.2)";
    return NULL;
}

static void UM_Open(void)
{
    // Moved before the state test, so a press on an open window extends it without a second
    // notification.
    m_CloseAt = SystemMonotonicMS(NULL) + OWNERTRUST_UM_WINDOW_MS;
    if (m_State == 1)
        return;
    m_State = 1;
    if (m_Listener)
        m_Listener(1, 0, m_ListenerCtx);
}

// The click count must match exactly, while the hold time is a minimum. Both are tested before the
// refusal, so a press that does not match never reaches the admit callback.
int OwnerTrust_UM_OnButton(int32_t clicks, uint64_t holdMs)
{
    if (clicks != m_PatternClicks || holdMs < m_PatternMinHold || OwnerTrust_UM_Refusal())
        return 0;
    UM_Open();
    return 1;
}

void OwnerTrust_UM_ButtonTrampoline(void *context, int32_t presses, uint64_t holdMs)
{
    (void)context;
    OwnerTrust_UM_OnButton(presses, holdMs);
}

void OwnerTrust_UM_Close(int32_t reason)
{
    if (m_State != 1)
        return;
    // Cleared before the listener runs, so a listener that asks sees a closed window, and a nested
    // close does nothing.
    m_State = 0;
    m_CloseAt = 0;
    if (m_Listener)
        m_Listener(0, reason, m_ListenerCtx);
}

void OwnerTrust_UM_CloseOnClaim(void)
{
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_CLAIM);
}

int OwnerTrust_UM_Work(uint64_t now)
{
    OwnerTrust_Module_BootCheck(now);
    // This branch returns before the hold and time-out tests, so an always-open window ends only
    // by an explicit close and reopens at the next step that nothing refuses.
    if (OwnerTrust_Module_AlwaysOpen()) {
        if (m_State == 0 && now >= OWNERTRUST_UM_ALWAYS_OPEN_AFTER_MS && !OwnerTrust_UM_Refusal())
            UM_Open();
        return 0;
    }
    if (m_State != 1)
        return 0;
    // While the predicate gives 1, the close time stays 120 s ahead: a step at 50000 moves it to
    // 170000.
    if (m_Hold && m_Hold(m_HoldCtx) == 1) {
        m_CloseAt = now + OWNERTRUST_UM_WINDOW_MS;
        return 0;
    }
    if (now >= m_CloseAt)
        OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_TIMEOUT);
    return 0;
}

int OwnerTrust_UM_IsOpen(void)
{
    return m_State == 1;
}

int32_t OwnerTrust_UM_GetState(void)
{
    return m_State;
}

int OwnerTrust_UM_SetListener(OwnerTrustUMListener listener, void *context)
{
    m_Listener = listener;
    m_ListenerCtx = listener ? context : NULL;
    return 0;
}

int OwnerTrust_UM_SetHoldPredicate(OwnerTrustUMHold hold, void *context)
{
    m_Hold = hold;
    m_HoldCtx = hold ? context : NULL;
    return 0;
}

int OwnerTrust_UM_SetButtonPattern(int32_t clicks, uint64_t minHoldMs)
{
    if (clicks == 0)
        return -1;
    m_PatternClicks = clicks;
    m_PatternMinHold = minHoldMs;
    return 0;
}

void OwnerTrust_Module_ResetForTest(void)
{
    memset(&m_Module, 0, sizeof m_Module);
    m_Registered = 0;
    m_Save = NULL;
    m_Restore = NULL;
    m_RestoreDone = 0;
    m_FirstWork = 0;
    m_BannerPrinted = 0;
    m_State = 0;
    m_CloseAt = 0;
    // Back to 1, the static default; 0 is the count that OwnerTrust_UM_SetButtonPattern rejects.
    m_PatternClicks = 1;
    m_PatternMinHold = 0;
    m_Listener = NULL;
    m_ListenerCtx = NULL;
    m_Hold = NULL;
    m_HoldCtx = NULL;
}
