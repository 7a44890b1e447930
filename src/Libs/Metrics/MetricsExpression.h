/* The arithmetic a computed metric or a report column evaluates per slot:
 * numbers, the four operators, negation, parentheses and functions of a
 * named source, such as (delta(heat) - delta(cold)) / count(heat).
 *
 * A text is parsed once into a tree of nodes that name their sources by
 * index into the owner's source table, so a tree stays valid only with
 * that same source order. Evaluation is in 32-bit float and never fails:
 * missing data and division by zero give 0; MetricsExpression_CanEvaluate
 * tells whether the figures a tree reads are there.
 *
 * Grouping and negation nest at most METRICS_EXPRESSION_MAX_DEPTH deep: the
 * parser recurses once per level, and a deeper text is a parse error
 * rather than a stack overflow on the board's small stack. For the same
 * reason a tree holds at most METRICS_EXPRESSION_MAX_NODES nodes: evaluation
 * and disposal recurse once per level, and a long chain such as
 * 1+1+...+1 is as deep as it has operators. */
#pragma once

#include <stdint.h>

#include "Libs/Metrics/MetricsAggregate.h"

constexpr int METRICS_EXPRESSION_MAX_DEPTH = 64;
constexpr int METRICS_EXPRESSION_MAX_NODES = 1024;
/* Longest number, function name or source id a text may hold. */
constexpr int METRICS_EXPRESSION_MAX_TOKEN = 63;

enum {
    METRICS_NODE_NUMBER = 0,
    METRICS_NODE_FUNCTION = 1,
    METRICS_NODE_OPERATOR = 2,
    METRICS_NODE_NEGATE = 3,
};

/* Function codes, in MetricsSourceStats order. */
enum {
    METRICS_FN_DELTA = 0, METRICS_FN_LAST, METRICS_FN_FIRST, METRICS_FN_MEAN,
    METRICS_FN_MIN, METRICS_FN_MAX, METRICS_FN_SUM, METRICS_FN_COUNT,
};

typedef struct MetricsExpression {
    int32_t kind;
    union {
        float value;        /* number */
        int32_t function;   /* function of a source */
        int32_t op;         /* operator and negation: '+', '-', '*', '/' */
    };
    union {
        int32_t source;                     /* function: index into the source table */
        struct MetricsExpression *left;     /* operator */
        struct MetricsExpression *operand;  /* negation */
    };
    struct MetricsExpression *right;        /* operator */
} MetricsExpression;

/* The tree, or NULL when text is NULL or does not parse (logged). */
MetricsExpression *MetricsExpression_Parse(const char *text, const char *const *sourceIds, int32_t sourceCount);
float MetricsExpression_Evaluate(const MetricsExpression *tree, const MetricsStatsBuffer *stats);
int MetricsExpression_CanEvaluate(const MetricsExpression *tree, const MetricsStatsBuffer *stats);
/* Sets used[i] for every source index i (0 .. count - 1) the tree reads;
 * the caller clears the array first. */
void MetricsExpression_CollectSources(const MetricsExpression *tree, uint8_t *used, int32_t count);
void MetricsExpression_Dispose(MetricsExpression *tree);
