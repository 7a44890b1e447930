#include "Libs/Daemon/Args.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

Args g_Args;

/* The entry and both texts in one block, so one free releases it. The texts
 * are copies: splitting the caller's strings in place would leave a
 * restarted program with arguments cut at their separators. */
static ArgsEntry *Args_CreateEntry(const char *name, size_t nameLength, const char *value)
{
    if (!value)
        value = "";
    size_t valueLength = strlen(value);
    ArgsEntry *entry = (ArgsEntry *)WAllocator_Alloc(sizeof(ArgsEntry) + nameLength + 1 + valueLength + 1);
    if (!entry)
        return NULL;
    char *text = (char *)(entry + 1);
    memcpy(text, name, nameLength);
    text[nameLength] = 0;
    entry->name = text;
    text += nameLength + 1;
    memcpy(text, value, valueLength + 1);
    entry->value = text;
    return entry;
}

static int Args_Append(ArgsEntry *entry)
{
    if (!entry)
        return -1;
    if (LinkedList_AddLast(&g_Args.entries, entry) != 0) {
        WAllocator_Free(entry);
        return -1;
    }
    return 0;
}

static int Args_AddArgument(const char *argument)
{
    const char *separator = strchr(argument, '=');
    if (!separator)
        separator = strchr(argument, ':');
    if (!separator)
        return Args_Append(Args_CreateEntry(argument, strlen(argument), NULL));
    return Args_Append(Args_CreateEntry(argument, (size_t)(separator - argument), separator + 1));
}

int Args_Init(int count, char *const values[])
{
    Args_Dispose();
    const char *appPath = (count > 0 && values && values[0]) ? values[0] : "./VexaController";
    if (Args_Add("app_path", appPath) != 0)
        return -1;
    for (int i = 0; i < count && values && values[i]; i++) {
        if (Args_AddArgument(values[i]) != 0)
            return -1;
    }
    return 0;
}

ArgsEntry *Args_Get(const char *name)
{
    if (!name)
        return NULL;
    for (LinkedListNode *node = g_Args.entries.head; node; node = node->next) {
        ArgsEntry *entry = (ArgsEntry *)node->data;
        if (strcmp(entry->name, name) == 0)
            return entry;
    }
    return NULL;
}

const char *Args_Read(const char *name)
{
    ArgsEntry *entry = Args_Get(name);
    return entry ? entry->value : g_Args.empty;
}

int Args_Exist(const char *name)
{
    return Args_Get(name) ? 1 : 0;
}

int Args_Add(const char *name, const char *value)
{
    if (!name)
        return -1;
    return Args_Append(Args_CreateEntry(name, strlen(name), value));
}

void Args_Dispose(void)
{
    ArgsEntry *entry;
    while ((entry = (ArgsEntry *)LinkedList_RemoveFirst(&g_Args.entries)) != NULL)
        WAllocator_Free(entry);
    LinkedList_Dispose(&g_Args.entries);
    LinkedList_Initialize(&g_Args.entries);
}
