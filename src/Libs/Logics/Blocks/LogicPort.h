/* Name tables for a block's outputs and input slots, so that a type's
 * GetOutputPtr and GetInputPtr are one lookup each instead of a chain of
 * string compares, and the names a type answers stand in one place.
 *
 * A port is (kind, name, offset of the field in the instance record): for
 * an output the offset of the value, for an input the offset of the slot
 * pointer that wiring sets. */
#pragma once

#include "Libs/Logics/LogicBlock.h"

#include <stddef.h>
#include <string.h>

typedef struct LogicPort {
    const char *kind;
    const char *name;
    size_t offset;
} LogicPort;

#define LOGIC_PORT(kind, name, Record, field) {kind, name, offsetof(Record, field)}

/* 1 with *address set when (kind, name) is in the table, else 0. */
inline int LogicPort_Find(const LogicPort *ports, size_t count, void *instance, const char *kind, const char *name,
                          void **address)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(ports[i].name, name) == 0 && strcmp(ports[i].kind, kind) == 0) {
            *address = (char *)instance + ports[i].offset;
            return 1;
        }
    return 0;
}

template <size_t N>
inline int LogicPort_Find(const LogicPort (&ports)[N], void *instance, const char *kind, const char *name,
                          void **address)
{
    return LogicPort_Find(ports, N, instance, kind, name, address);
}

/* A connected "DEC" input replaces the held setting of the same purpose. */
inline void LogicPort_Take(double *held, const double *slot)
{
    if (slot)
        *held = *slot;
}

/* A connected input reading exactly 1. */
inline int LogicPort_IsOne(const uint8_t *slot)
{
    return slot && *slot == 1;
}

/* The five functions of a block type, as the type table and tests name them. */
#define LOGICS_BLOCK_DECLARE(Name)                                                                              \
    int Logics_##Name##_Initialize(LogicBlock *block, void **instance);                                        \
    int Logics_##Name##_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);     \
    int Logics_##Name##_GetInputPtr(void *instance, const char *kind, const char *name, void **address);      \
    void Logics_##Name##_Work(void *instance, double now, int32_t tick);                                       \
    void Logics_##Name##_Dispose(void *instance)

/* Fills the block's four slots with the type's functions. */
#define LOGICS_BLOCK_BIND(block, Name)                                                                          \
    do {                                                                                                        \
        (block)->GetOutputPtr = Logics_##Name##_GetOutputPtr;                                                   \
        (block)->GetInputPtr = Logics_##Name##_GetInputPtr;                                                     \
        (block)->Work = Logics_##Name##_Work;                                                                   \
        (block)->Dispose = Logics_##Name##_Dispose;                                                             \
    } while (0)
