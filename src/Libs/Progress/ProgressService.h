/* The progress service: a table of long jobs' progress streamed to clients
 * on the session "STRING(Progress)" by its task "Progress". */
#pragma once

int ProgressService_Start(void);    /* 0 started, 1 already started, -1 the session cannot be spawned */
void ProgressService_Dispose(void);
