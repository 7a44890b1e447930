/* The alarm registry: every alarm definition, evaluated ten times a second
 * by the task "Alarms", each definition kept in "alarms/<id>.alarm", and
 * the session "STRING(ALARMS)" through which clients list, read, change,
 * acknowledge and block them.
 *
 * Static definitions are the files found in "alarms" at start. Dynamic ones
 * belong to the logic engine's alarm blocks, which drive them through the
 * Alarms_* interface below: each block creates its definition once (its id
 * the block's uuid text, "dynamic": true, "title", "description",
 * "delay"), then on every run sets the delay and the condition state from
 * its inputs, signs or unsigns and blocks or unblocks on each change of
 * those inputs, reads the status and the remaining delay, and removes the
 * definition when it is disposed. A dynamic definition's file keeps its
 * alarm state over a restart: creating it again takes the stored state for
 * every key the block does not give.
 *
 * Changes reach the card within 5 s (a change after 5 s of quiet at once),
 * each file replaced whole so that a power cut leaves the old or the new. */
#pragma once

#include <jansson.h>
#include <stddef.h>
#include <stdint.h>

#include "Libs/Alarms/AlarmDefinition.h"
#include "Libs/LinkedList/LinkedList.h"

struct wComSession;
struct StateMachineTask;
struct ComMessage;

constexpr const char *ALARMS_FOLDER = "alarms";
constexpr const char *ALARMS_EXTENSION = ".alarm";
constexpr const char *ALARMS_TASK_NAME = "Alarms";
constexpr const char *ALARMS_CHANNEL = "STRING(ALARMS)";
constexpr const char *ALARMS_UTILIZER = "00000000-0000-0000-0000-000000000000";
constexpr uint64_t ALARMS_EVAL_PERIOD = 100;      /* ms between two looks at the definitions */
constexpr uint64_t ALARMS_SAVE_PERIOD = 5000;     /* ms at least between two saves */

typedef struct Alarms {
    struct wComSession *session;        /* NULL when it could not be spawned */
    struct StateMachineTask *task;
    LinkedList definitions;             /* AlarmDefinition, load and creation order */
    uint8_t dirty;
    uint64_t nextSave;
    uint64_t nextEval;
} Alarms;

/* NULL when not started. */
extern Alarms *g_Alarms;

/* 0; 1 already started; -1 no memory (or no task). Without a core session
 * to spawn from, the registry runs without its session. */
int Alarms_Initialize(void);
void Alarms_Dispose(void);                       /* saves what changed first */
int Alarms_TaskFunc(struct StateMachineTask *task, uint64_t now);   /* 0 */
void Alarms_LoadFromDisk(void);
void Alarms_SaveDirtyDefinitions(void);
/* "alarms/<id>.alarm"; 0, -1 the id cannot name a file (empty, ".",
 * "..", with "/", or too long). */
constexpr size_t ALARMS_PATH_SIZE = 512;
int Alarms_Path(const char *id, char path[ALARMS_PATH_SIZE]);
/* The definition of that id, or NULL. */
AlarmDefinition *Alarms_Find(const char *id);

/* For the logic engine's alarm blocks. Every call returns -1 while the
 * registry is not started, else 0 or the code given.
 * CreateDefinition: -2 NULL document, -3 no "id" text, -4 the id exists,
 * -5 the definition cannot be made (also for an id that cannot name a
 * file: empty, ".", ".." or with "/"). The caller keeps its document. */
int Alarms_CreateDefinition(json_t *document);
/* -2 NULL id, -3 none, -4 not dynamic (it stays). Its file stays, and
 * takes what changed since the last save first. */
int Alarms_RemoveDefinition(const char *id);
int Alarms_SetState(const char *id, uint8_t state);          /* -2 NULL id, -3 none */
int Alarms_Sign(const char *id);                 /* -2 none, or not alarming */
int Alarms_Unsign(const char *id);               /* -2 none */
int Alarms_Block(const char *id);                /* -2 none */
int Alarms_Unblock(const char *id);              /* -2 none */
int Alarms_SetDelay(const char *id, uint32_t delay);         /* -2 none */
/* -2 none; fills the addresses given (each may be NULL). */
int Alarms_GetStatus(const char *id, uint8_t *alarming, uint8_t *isSigned, uint8_t *blocked, uint32_t *counter);
int Alarms_GetRemainingDelay(const char *id, uint64_t now, uint64_t *remaining);   /* -2 none */

/* The session handler. Every request is authorized for ordinary access
 * first (-403, no data); "write", "delete", "block" and "unblock" also need
 * owner level (-403). A method that is not a text or not known: -1 and no
 * data; errors of the known methods: -1 with the error text. */
int Alarms_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                               uint64_t now);
