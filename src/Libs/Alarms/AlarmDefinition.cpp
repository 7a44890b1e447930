#include "Libs/Alarms/AlarmDefinition.h"

#include <string.h>

#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wString/StringHelpers.h"

/* Members of another kind leave the field as it is. */
static void AlarmJSON_ReadBool(json_t *document, const char *key, uint8_t *field)
{
    json_t *member = json_object_get(document, key);
    if (json_is_boolean(member))
        *field = json_is_true(member) ? 1 : 0;
}

static void AlarmJSON_ReadUInt32(json_t *document, const char *key, uint32_t *field)
{
    json_t *member = json_object_get(document, key);
    if (json_is_integer(member))
        *field = (uint32_t)json_integer_value(member);
}

/* 0, or -2 when the copy cannot be made (the field stays). */
static int AlarmJSON_ReadText(json_t *document, const char *key, char **field)
{
    const char *text = json_string_value(json_object_get(document, key));
    if (!text)
        return 0;
    char *copy = strdup_(text);
    if (!copy)
        return -2;
    WAllocator_Free(*field);
    *field = copy;
    return 0;
}

/* Every field but the id and the kind. 0, -2 no memory. */
static int AlarmDefinition_ReadFields(AlarmDefinition *definition, json_t *document)
{
    uint32_t number = definition->priority;
    AlarmJSON_ReadUInt32(document, "priority", &number);
    definition->priority = (uint8_t)number;
    number = definition->aid;
    AlarmJSON_ReadUInt32(document, "aid", &number);
    definition->aid = (uint8_t)number;
    AlarmJSON_ReadUInt32(document, "delay", &definition->delay);
    AlarmJSON_ReadUInt32(document, "eval_interval", &definition->evalInterval);
    AlarmJSON_ReadUInt32(document, "counter", &definition->counter);
    AlarmJSON_ReadBool(document, "state", &definition->state);
    AlarmJSON_ReadBool(document, "alarming", &definition->alarming);
    AlarmJSON_ReadBool(document, "signed", &definition->isSigned);
    AlarmJSON_ReadBool(document, "blocked", &definition->blocked);
    if (AlarmJSON_ReadText(document, "title", &definition->title) != 0 ||
        AlarmJSON_ReadText(document, "description", &definition->description) != 0)
        return -2;
    return 0;
}

/* A group from an object "conditions"; 0 also when there is none (out
 * stays NULL), -4 no memory, another negative code a malformed group. */
static int AlarmDefinition_ReadConditions(json_t *document, AlarmConditionGroup **out)
{
    *out = NULL;
    json_t *conditions = json_object_get(document, "conditions");
    if (!json_is_object(conditions))
        return 0;
    return AlarmConditionGroup_Create(conditions, out);
}

int AlarmDefinition_Create(json_t *document, AlarmDefinition **out)
{
    if (!document || !out)
        return -1;
    AlarmDefinition *definition = (AlarmDefinition *)WAllocator_Calloc(sizeof(*definition));
    if (!definition)
        return -2;
    definition->evalInterval = ALARMDEFINITION_EVAL_INTERVAL;
    const char *id = json_string_value(json_object_get(document, "id"));
    uuid fresh;
    if (!id) {
        uuid_Generate(&fresh);
        id = fresh.text;
    }
    definition->id = strdup_(id);
    if (!definition->id) {
        AlarmDefinition_Dispose(definition);
        return -3;
    }
    AlarmJSON_ReadBool(document, "dynamic", &definition->dynamic);
    definition->title = strdup_("");
    definition->description = strdup_("");
    if (!definition->title || !definition->description || AlarmDefinition_ReadFields(definition, document) != 0 ||
        AlarmDefinition_ReadConditions(document, &definition->conditions) == -4) {
        AlarmDefinition_Dispose(definition);
        return -2;
    }
    *out = definition;
    return 0;
}

void AlarmDefinition_Dispose(AlarmDefinition *definition)
{
    if (!definition)
        return;
    WAllocator_Free(definition->id);
    WAllocator_Free(definition->title);
    WAllocator_Free(definition->description);
    AlarmConditionGroup_Dispose(definition->conditions);
    WAllocator_Free(definition);
}

int AlarmDefinition_UpdateFromJSON(AlarmDefinition *definition, json_t *document)
{
    if (!definition || !document)
        return -1;
    if (definition->dynamic)
        return -2;
    /* The new group first: a request whose conditions cannot be used
     * changes nothing. */
    AlarmConditionGroup *conditions = NULL;
    int result = AlarmDefinition_ReadConditions(document, &conditions);
    if (result != 0)
        return -3;
    if (AlarmDefinition_ReadFields(definition, document) != 0) {
        AlarmConditionGroup_Dispose(conditions);
        definition->dirty = 1;
        return -3;
    }
    if (conditions) {
        AlarmConditionGroup_Dispose(definition->conditions);
        definition->conditions = conditions;
    }
    definition->dirty = 1;
    return 0;
}

/* The condition's new value, then the step the table of situations gives. */
void AlarmDefinition_Evaluate(AlarmDefinition *definition, uint64_t now)
{
    if (!definition)
        return;
    if (!definition->dynamic && definition->conditions)
        definition->state = (uint8_t)AlarmConditionGroup_Evaluate(definition->conditions);
    uint8_t state = definition->state;
    if (definition->alarming) {
        if (!state && definition->isSigned) {
            definition->alarming = 0;
            definition->isSigned = 0;
            definition->delayRunning = 0;
            definition->dirty = 1;
        } else if (!state) {
            definition->delayRunning = 0;
        }
    } else if (definition->blocked || !state) {
        definition->delayRunning = 0;
    } else if (!definition->delayRunning) {
        definition->delayStart = now;
        definition->delayRunning = 1;
    } else if (now >= definition->delayStart + definition->delay) {
        definition->alarming = 1;
        definition->delayRunning = 0;
        definition->counter++;
        definition->dirty = 1;
    }
    definition->nextEval = now + definition->evalInterval;
}

void AlarmDefinition_SetState(AlarmDefinition *definition, uint8_t state)
{
    if (definition)
        definition->state = state ? 1 : 0;
}

int AlarmDefinition_Sign(AlarmDefinition *definition)
{
    if (!definition)
        return -1;
    if (!definition->alarming)
        return -2;
    definition->isSigned = 1;
    definition->counter = 0;
    definition->dirty = 1;
    return 0;
}

/* Sets one flag of a definition and marks it for saving. */
static int AlarmDefinition_SetFlag(AlarmDefinition *definition, uint8_t *flag, uint8_t value)
{
    if (!definition)
        return -1;
    *flag = value;
    definition->dirty = 1;
    return 0;
}

int AlarmDefinition_Unsign(AlarmDefinition *definition)
{
    return AlarmDefinition_SetFlag(definition, definition ? &definition->isSigned : NULL, 0);
}

int AlarmDefinition_Block(AlarmDefinition *definition)
{
    return AlarmDefinition_SetFlag(definition, definition ? &definition->blocked : NULL, 1);
}

int AlarmDefinition_Unblock(AlarmDefinition *definition)
{
    return AlarmDefinition_SetFlag(definition, definition ? &definition->blocked : NULL, 0);
}

void AlarmDefinition_SetDelay(AlarmDefinition *definition, uint32_t delay)
{
    if (definition)
        definition->delay = delay;
}

uint64_t AlarmDefinition_GetRemainingDelay(AlarmDefinition *definition, uint64_t now)
{
    if (!definition || !definition->delayRunning)
        return 0;
    uint64_t end = definition->delayStart + definition->delay;
    return end > now ? end - now : 0;
}

const char *AlarmDefinition_GetID(AlarmDefinition *definition) { return definition ? definition->id : NULL; }
uint8_t AlarmDefinition_IsDynamic(AlarmDefinition *definition) { return definition ? definition->dynamic : 0; }
uint64_t AlarmDefinition_GetNextEvalTime(AlarmDefinition *definition) { return definition ? definition->nextEval : 0; }
uint8_t AlarmDefinition_IsDirty(AlarmDefinition *definition) { return definition ? definition->dirty : 0; }
uint8_t AlarmDefinition_IsAlarming(AlarmDefinition *definition) { return definition ? definition->alarming : 0; }
uint8_t AlarmDefinition_IsSigned(AlarmDefinition *definition) { return definition ? definition->isSigned : 0; }
uint8_t AlarmDefinition_IsBlocked(AlarmDefinition *definition) { return definition ? definition->blocked : 0; }
uint32_t AlarmDefinition_GetCounter(AlarmDefinition *definition) { return definition ? definition->counter : 0; }

void AlarmDefinition_ClearDirty(AlarmDefinition *definition)
{
    if (definition)
        definition->dirty = 0;
}

json_t *AlarmDefinition_ToJSON(AlarmDefinition *definition)
{
    if (!definition)
        return NULL;
    json_t *document = json_pack("{s:s, s:b, s:I, s:I, s:s, s:s, s:I, s:I, s:b, s:b, s:b, s:b, s:I}",
                                 "id", definition->id, "dynamic", definition->dynamic,
                                 "priority", (json_int_t)definition->priority, "aid", (json_int_t)definition->aid,
                                 "title", definition->title, "description", definition->description,
                                 "delay", (json_int_t)definition->delay,
                                 "eval_interval", (json_int_t)definition->evalInterval,
                                 "state", definition->state, "alarming", definition->alarming,
                                 "signed", definition->isSigned, "blocked", definition->blocked,
                                 "counter", (json_int_t)definition->counter);
    if (document && definition->conditions &&
        json_object_set_new(document, "conditions", AlarmConditionGroup_ToJSON(definition->conditions)) != 0) {
        json_decref(document);
        return NULL;
    }
    return document;
}

json_t *AlarmDefinition_ToListJSON(AlarmDefinition *definition)
{
    if (!definition)
        return NULL;
    return json_pack("{s:s, s:I, s:I, s:s, s:b, s:b, s:b, s:I}", "id", definition->id,
                     "priority", (json_int_t)definition->priority, "aid", (json_int_t)definition->aid,
                     "title", definition->title, "alarming", definition->alarming, "signed", definition->isSigned,
                     "blocked", definition->blocked, "counter", (json_int_t)definition->counter);
}
