/* Between the wrapped libc calls (PowerCutWrap.cpp) and the recorder. */
#pragma once

constexpr int POWERCUT_SYNC_ALL = -2;

typedef struct PowerCutCall {
    const char *name;
    char path[160];
} PowerCutCall;

/* 1 when this call is observed (recording, not inside another observed
 * call): the working directory was scanned; then PowerCut_Leave must follow. */
int PowerCut_Enter(PowerCutCall *call, const char *name, const char *path);
/* After the call: syncFd the descriptor it synced (POWERCUT_SYNC_ALL every
 * file, -1 none), ok whether it succeeded. */
void PowerCut_Leave(PowerCutCall *call, int syncFd, int ok);
