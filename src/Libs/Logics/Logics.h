/* The container of the running logic programs. The service that builds it,
 * its task and its session come with the logic service; the engine reads
 * only its storage folder. */
#pragma once

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wString/wString.h"

struct wComSession;
struct StateMachineTask;

constexpr const char *LOGICS_STORAGE_FOLDER = "storage";

typedef struct Logics {
    wString folder;                     /* "storage": block storage files, relative to the working directory */
    struct wComSession *session;        /* the "Logics" session, or NULL */
    struct StateMachineTask *task;      /* the container's task */
    LinkedList programs;                /* top-level Logic, order of creation */
} Logics;
