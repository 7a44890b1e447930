#include "Libs/Alarms/AlarmDefinition.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

static const char *const AlarmOperator_Text[] = {">", "<", "==", "!=", ">=", "<="};
constexpr uint8_t ALARM_OPERATOR_COUNT = sizeof(AlarmOperator_Text) / sizeof(AlarmOperator_Text[0]);
constexpr double ALARM_EQUAL_WITHIN = 0.0001;

/* An unknown operator compares for equality. */
static uint8_t AlarmOperator_Parse(const char *text)
{
    for (uint8_t op = 0; op < ALARM_OPERATOR_COUNT; op++)
        if (strcmp(text, AlarmOperator_Text[op]) == 0)
            return op;
    return ALARM_OPERATOR_EQ;
}

static void AlarmConditionEntry_Dispose(AlarmConditionEntry *entry)
{
    AlarmConditionGroup_Dispose(entry->group);
    WAllocator_Free(entry->leaf.point);
    WAllocator_Free(entry);
}

/* 0 with the entry; -1 skipped (malformed), -4 no memory. */
static int AlarmConditionEntry_Create(json_t *element, AlarmConditionEntry **out)
{
    if (!json_is_object(element))
        return -1;
    AlarmConditionEntry *entry = (AlarmConditionEntry *)WAllocator_Calloc(sizeof(*entry));
    if (!entry)
        return -4;
    if (json_object_get(element, "logic")) {
        int result = AlarmConditionGroup_Create(element, &entry->group);
        if (result != 0) {
            WAllocator_Free(entry);
            return result == -4 ? -4 : -1;
        }
        *out = entry;
        return 0;
    }
    const char *point = json_string_value(json_object_get(element, "point"));
    const char *op = json_string_value(json_object_get(element, "operator"));
    const char *value = json_string_value(json_object_get(element, "value"));
    if (!point || !op || !value || ComValue_Parse(value, &entry->leaf.value) < 0) {
        WAllocator_Free(entry);
        return -1;
    }
    if (entry->leaf.value.type == STRING)
        entry->leaf.value.value[COMVALUE_STRING_MAX] = 0;
    entry->leaf.op = AlarmOperator_Parse(op);
    entry->leaf.point = strdup_(point);
    if (!entry->leaf.point) {
        WAllocator_Free(entry);
        return -4;
    }
    *out = entry;
    return 0;
}

int AlarmConditionGroup_Create(json_t *document, AlarmConditionGroup **out)
{
    if (!document || !out)
        return -1;
    const char *logic = json_string_value(json_object_get(document, "logic"));
    if (!logic)
        return -2;
    json_t *conditions = json_object_get(document, "conditions");
    if (!json_is_array(conditions))
        return -3;
    AlarmConditionGroup *group = (AlarmConditionGroup *)WAllocator_Calloc(sizeof(*group));
    if (!group)
        return -4;
    group->logic = strcasecmp(logic, "AND") == 0 ? ALARM_LOGIC_AND : ALARM_LOGIC_OR;
    LinkedList_Initialize(&group->entries);
    size_t index;
    json_t *element;
    json_array_foreach(conditions, index, element) {
        AlarmConditionEntry *entry = NULL;
        int result = AlarmConditionEntry_Create(element, &entry);
        if (result == 0 && LinkedList_AddLast(&group->entries, entry) != 0) {
            AlarmConditionEntry_Dispose(entry);
            result = -4;
        }
        if (result == -4) {
            AlarmConditionGroup_Dispose(group);
            return -4;
        }
    }
    *out = group;
    return 0;
}

void AlarmConditionGroup_Dispose(AlarmConditionGroup *group)
{
    if (!group)
        return;
    AlarmConditionEntry *entry;
    while ((entry = (AlarmConditionEntry *)LinkedList_RemoveFirst(&group->entries)) != NULL)
        AlarmConditionEntry_Dispose(entry);
    LinkedList_Dispose(&group->entries);
    WAllocator_Free(group);
}

static int AlarmConditionEntry_Evaluate(AlarmConditionEntry *entry)
{
    return entry->group ? AlarmConditionGroup_Evaluate(entry->group) : AlarmConditionLeaf_Evaluate(&entry->leaf);
}

int AlarmConditionGroup_Evaluate(AlarmConditionGroup *group)
{
    if (!group || !group->entries.head)
        return 0;
    int wanted = group->logic == ALARM_LOGIC_AND ? 0 : 1;   /* the value that decides the group */
    for (LinkedListNode *node = group->entries.head; node; node = node->next)
        if (AlarmConditionEntry_Evaluate((AlarmConditionEntry *)node->data) == wanted)
            return wanted;
    return !wanted;
}

/* Texts and bools know only equal and unequal. */
static int AlarmCondition_CompareEquality(uint8_t op, int equal)
{
    if (op == ALARM_OPERATOR_EQ)
        return equal;
    if (op == ALARM_OPERATOR_NE)
        return !equal;
    return 0;
}

static int AlarmCondition_CompareNumbers(uint8_t op, double a, double b)
{
    switch (op) {
    case ALARM_OPERATOR_GT: return a > b;
    case ALARM_OPERATOR_LT: return a < b;
    case ALARM_OPERATOR_EQ: return fabs(a - b) < ALARM_EQUAL_WITHIN;
    case ALARM_OPERATOR_NE: return fabs(a - b) >= ALARM_EQUAL_WITHIN;
    case ALARM_OPERATOR_GE: return a >= b;
    case ALARM_OPERATOR_LE: return a <= b;
    default: return 0;
    }
}

int AlarmConditionLeaf_Evaluate(AlarmConditionLeaf *leaf)
{
    VirtualPoint *point = NULL;
    if (!leaf || !leaf->point || VirtualManager_GetPoint(leaf->point, &point) != 0 || !point)
        return 0;
    ComValue current;
    if (VirtualPoint_PeekValue(point, &current) != 0)
        return 0;
    const ComValue *wanted = &leaf->value;
    if (current.type == STRING && wanted->type == STRING) {
        /* Both areas hold a terminated text of at most 128 bytes. */
        current.value[COMVALUE_STRING_MAX] = 0;
        return AlarmCondition_CompareEquality(leaf->op,
                                              strcmp((const char *)current.value, (const char *)wanted->value) == 0);
    }
    if (current.type == BOOL && wanted->type == BOOL)
        return AlarmCondition_CompareEquality(leaf->op, (current.value[0] != 0) == (wanted->value[0] != 0));
    return AlarmCondition_CompareNumbers(leaf->op, ComValue_ToDouble(&current), ComValue_ToDouble(wanted));
}

static json_t *AlarmConditionLeaf_ToJSON(AlarmConditionLeaf *leaf)
{
    ComValue value = leaf->value;
    return json_pack("{s:s, s:s, s:s}", "point", leaf->point, "operator", AlarmOperator_Text[leaf->op], "value",
                     ComValue_ToString(&value));
}

json_t *AlarmConditionGroup_ToJSON(AlarmConditionGroup *group)
{
    if (!group)
        return NULL;
    json_t *entries = json_array();
    json_t *document = json_pack("{s:s, s:o}", "logic", group->logic == ALARM_LOGIC_AND ? "AND" : "OR",
                                 "conditions", entries);
    if (!document)
        return NULL;
    for (LinkedListNode *node = group->entries.head; node; node = node->next) {
        AlarmConditionEntry *entry = (AlarmConditionEntry *)node->data;
        json_t *element = entry->group ? AlarmConditionGroup_ToJSON(entry->group) : AlarmConditionLeaf_ToJSON(&entry->leaf);
        if (json_array_append_new(entries, element) != 0) {
            json_decref(document);
            return NULL;
        }
    }
    return document;
}
