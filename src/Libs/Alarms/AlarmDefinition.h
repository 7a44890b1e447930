/* One alarm definition: what it is called, the condition it watches and
 * the state machine that turns a condition true for a delay into an alarm.
 *
 * An alarm, once started, stays on until it has been signed (acknowledged)
 * and its condition is false again; every start is counted until the next
 * signing. A blocked definition starts no new alarm but does not end one
 * that is on. Static definitions compute their condition from a tree of
 * comparisons over device points; dynamic ones (made by logic blocks) get
 * their condition from outside with AlarmDefinition_SetState.
 *
 * Conditions look at a point's current value without taking the owner's
 * new-value edge: an alarm watching a point never steals a change from the
 * component that owns it. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"

/* Operator codes, in the order of their texts ">", "<", "==", "!=", ">=", "<=". */
typedef enum AlarmOperator {
    ALARM_OPERATOR_GT = 0,
    ALARM_OPERATOR_LT = 1,
    ALARM_OPERATOR_EQ = 2,
    ALARM_OPERATOR_NE = 3,
    ALARM_OPERATOR_GE = 4,
    ALARM_OPERATOR_LE = 5
} AlarmOperator;

typedef enum AlarmLogic {
    ALARM_LOGIC_AND = 0,
    ALARM_LOGIC_OR = 1
} AlarmLogic;

typedef struct AlarmConditionLeaf {
    char *point;                        /* "<device uuid>.<point name>" */
    uint8_t op;                         /* AlarmOperator */
    ComValue value;
} AlarmConditionLeaf;

/* An entry is a nested group (group set) or a leaf. */
typedef struct AlarmConditionEntry {
    struct AlarmConditionGroup *group;
    AlarmConditionLeaf leaf;
} AlarmConditionEntry;

typedef struct AlarmConditionGroup {
    uint8_t logic;                      /* AlarmLogic */
    LinkedList entries;                 /* AlarmConditionEntry, in document order */
} AlarmConditionGroup;

typedef struct AlarmDefinition {
    char *id;
    uint8_t dynamic;
    uint8_t priority;
    uint16_t aid;
    char *title;
    char *description;
    uint32_t delay;                     /* ms the condition must stay true */
    uint32_t evalInterval;              /* ms between two evaluations */
    uint8_t state;
    uint8_t alarming;
    uint8_t isSigned;
    uint8_t blocked;
    uint32_t counter;                   /* starts since the last signing */
    AlarmConditionGroup *conditions;    /* NULL: none */
    uint64_t nextEval;                  /* monotonic ms; 0 at first */
    uint64_t delayStart;
    uint8_t delayRunning;
    uint8_t dirty;
} AlarmDefinition;

constexpr uint32_t ALARMDEFINITION_EVAL_INTERVAL = 1000;

/* 0 and the definition; -1 NULL argument, -2 no memory, -3 the id cannot
 * be copied. Keys of another kind than their own keep the default;
 * malformed condition entries are dropped. */
int AlarmDefinition_Create(json_t *document, AlarmDefinition **out);
void AlarmDefinition_Dispose(AlarmDefinition *definition);   /* NULL is ignored */
/* 0 (dirty); -1 NULL, -2 dynamic, -3 "conditions" is an object that does
 * not make a group (nothing is changed then). "id" and "dynamic" are never
 * changed by an update: the id names the file, and a static definition
 * turned dynamic would no longer be loaded at start. */
int AlarmDefinition_UpdateFromJSON(AlarmDefinition *definition, json_t *document);
void AlarmDefinition_Evaluate(AlarmDefinition *definition, uint64_t now);
void AlarmDefinition_SetState(AlarmDefinition *definition, uint8_t state);
int AlarmDefinition_Sign(AlarmDefinition *definition);       /* 0; -1 NULL, -2 not alarming */
int AlarmDefinition_Unsign(AlarmDefinition *definition);     /* 0; -1 NULL */
int AlarmDefinition_Block(AlarmDefinition *definition);      /* 0; -1 NULL */
int AlarmDefinition_Unblock(AlarmDefinition *definition);    /* 0; -1 NULL */
void AlarmDefinition_SetDelay(AlarmDefinition *definition, uint32_t delay);
/* What is left of a running delay that lies ahead, else 0. */
uint64_t AlarmDefinition_GetRemainingDelay(AlarmDefinition *definition, uint64_t now);

/* The fields; 0 or NULL for a NULL definition. */
const char *AlarmDefinition_GetID(AlarmDefinition *definition);
uint8_t AlarmDefinition_IsDynamic(AlarmDefinition *definition);
uint64_t AlarmDefinition_GetNextEvalTime(AlarmDefinition *definition);
uint8_t AlarmDefinition_IsDirty(AlarmDefinition *definition);
void AlarmDefinition_ClearDirty(AlarmDefinition *definition);
uint8_t AlarmDefinition_IsAlarming(AlarmDefinition *definition);
uint8_t AlarmDefinition_IsSigned(AlarmDefinition *definition);
uint8_t AlarmDefinition_IsBlocked(AlarmDefinition *definition);
uint32_t AlarmDefinition_GetCounter(AlarmDefinition *definition);

/* New documents (the stored form, and the short form of a listing); NULL
 * for a NULL definition or no memory. */
json_t *AlarmDefinition_ToJSON(AlarmDefinition *definition);
json_t *AlarmDefinition_ToListJSON(AlarmDefinition *definition);

/* 0 and the group; -1 NULL argument, -2 no "logic" text, -3 "conditions"
 * missing or not an array, -4 no memory. */
int AlarmConditionGroup_Create(json_t *document, AlarmConditionGroup **out);
int AlarmConditionGroup_Evaluate(AlarmConditionGroup *group);    /* 1 true, 0 false (also for no entries) */
int AlarmConditionLeaf_Evaluate(AlarmConditionLeaf *leaf);       /* 1 true, 0 false (also for a missing point) */
json_t *AlarmConditionGroup_ToJSON(AlarmConditionGroup *group);  /* NULL for NULL or no memory */
void AlarmConditionGroup_Dispose(AlarmConditionGroup *group);    /* the whole tree; NULL is ignored */
