/*
 * Turns the text of a metric's expression into a tree and works out its value from the figures of
 * the sources. Parsing is recursive descent: sums are made of products, products of factors, and a
 * factor is a number, a negation, a group in brackets or a function of one source. Source names
 * are resolved to indexes while parsing, so the stats buffer given later must list the sources in
 * the same order as the ids given to the parser. Each node owns its children, and a failed parse
 * frees what it has built and returns NULL. Ask MetricsExpression_CanEvaluate before trusting a
 * result, because MetricsExpression_Evaluate puts 0 in place of a missing figure.
 */
#include "Libs/Metrics/MetricsExpression.h"

#include <stdlib.h>
#include <string.h>

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *METRICS_EXPRESSION_TAG = "MetricsExpression";

// State of one parse, living on the stack of MetricsExpression_Parse. The text and the ids are
// borrowed. Once error is set it stays set, and nodes only grows, while depth falls again as
// groups and negations are left.
typedef struct ExpressionParser {
    const char *text;
    int32_t position;
    int32_t length;
    const char *const *sourceIds;
    int32_t sourceCount;
    int32_t depth;
    int32_t nodes;
    uint8_t error;
} ExpressionParser;

// Names match exactly, including case; "avg" and "mean" are the same function. A new code also
// needs a case in Figure, or it evaluates to 0, and a look at MetricsExpression_CanEvaluate, which
// by default asks for hasStats.
static const struct {
    const char *name;
    int32_t code;
} s_Functions[] = {
    {"delta", METRICS_FN_DELTA}, {"last", METRICS_FN_LAST}, {"first", METRICS_FN_FIRST},
    {"avg", METRICS_FN_MEAN},    {"mean", METRICS_FN_MEAN}, {"min", METRICS_FN_MIN},
    {"max", METRICS_FN_MAX},     {"sum", METRICS_FN_SUM},   {"count", METRICS_FN_COUNT},
};

static MetricsExpression *node_new(ExpressionParser *p, int32_t kind)
{
    // This limit also bounds the recursion of the tree functions. A chain without brackets adds no
    // nesting depth while parsing, yet its tree leans left: "1+1+1+1" takes 7 nodes and is 4
    // levels deep.
    if (p->nodes >= METRICS_EXPRESSION_MAX_NODES) {
        NLOG_ERR(METRICS_EXPRESSION_TAG, "MetricsExpression: More than %i nodes at position %i",
                 METRICS_EXPRESSION_MAX_NODES, (int)p->position);
        return NULL;
    }
    p->nodes++;
    MetricsExpression *node = (MetricsExpression *)WAllocator_Alloc(sizeof(MetricsExpression));
    if (node) {
        memset(node, 0, sizeof(*node));
        node->kind = kind;
    }
    return node;
}

void MetricsExpression_Dispose(MetricsExpression *tree)
{
    if (!tree)
        return;
    // The kind decides which child pointers are followed, and the children go before the node
    // because their pointers are stored in it.
    if (tree->kind == METRICS_NODE_OPERATOR) {
        MetricsExpression_Dispose(tree->left);
        MetricsExpression_Dispose(tree->right);
    } else if (tree->kind == METRICS_NODE_NEGATE) {
        MetricsExpression_Dispose(tree->operand);
    }
    WAllocator_Free(tree);
}

// Gives 0 at the end of the text. No character test here accepts 0, so loops built on this stop
// there without checking the length themselves.
static char Parser_Peek(const ExpressionParser *p)
{
    return p->position < p->length ? p->text[p->position] : 0;
}

static void Parser_SkipBlanks(ExpressionParser *p)
{
    while (p->position < p->length) {
        char c = p->text[p->position];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
        p->position++;
    }
}

static int IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* Copies at most METRICS_EXPRESSION_MAX_TOKEN characters accepted by
 * accept into token; what is longer stays in the text. */
static int Parser_Take(ExpressionParser *p, char *token, int (*accept)(char))
{
    int n = 0;
    while (n < METRICS_EXPRESSION_MAX_TOKEN && accept(Parser_Peek(p)))
        token[n++] = p->text[p->position++];
    token[n] = 0;
    return n;
}

static int IsNumberChar(char c) { return IsDigit(c) || c == '.'; }
static int IsNameChar(char c) { return IsLetter(c) || IsDigit(c); }

// Takes ownership of built, which may be NULL, and returns NULL so that a caller can clean up and
// leave in one statement.
static MetricsExpression *Parser_Fail(ExpressionParser *p, MetricsExpression *built)
{
    p->error = 1;
    MetricsExpression_Dispose(built);
    return NULL;
}

static MetricsExpression *Parser_Expression(ExpressionParser *p);

static MetricsExpression *Parser_Number(ExpressionParser *p)
{
    char token[METRICS_EXPRESSION_MAX_TOKEN + 1];
    // Sign and exponent are not part of a number: a minus is handled by Parser_Negate, and "2e3"
    // stops after the 2 and fails at the "e".
    Parser_Take(p, token, IsNumberChar);
    MetricsExpression *node = node_new(p, METRICS_NODE_NUMBER);
    if (!node)
        return Parser_Fail(p, NULL);
    node->value = (float)atof(token);
    return node;
}

static int Function_Find(const char *name)
{
    for (size_t i = 0; i < sizeof(s_Functions) / sizeof(s_Functions[0]); i++)
        if (strcmp(name, s_Functions[i].name) == 0)
            return s_Functions[i].code;
    return -1;
}

static int Source_Find(const ExpressionParser *p, const char *id)
{
    // The index returned is the position in the caller's list, so an entry without an id is
    // skipped but still counts. Of two equal ids the first one wins.
    for (int32_t i = 0; i < p->sourceCount; i++)
        if (p->sourceIds[i] && strcmp(p->sourceIds[i], id) == 0)
            return i;
    return -1;
}

// Reads a call such as "avg( t1 )": a name, then exactly one source id in brackets, with blanks
// allowed between the parts. The node is made last, so the earlier failures have nothing to free.
// Ids may start with a digit but can hold only letters, digits and underscores.
static MetricsExpression *Parser_Function(ExpressionParser *p)
{
    char name[METRICS_EXPRESSION_MAX_TOKEN + 1];
    char id[METRICS_EXPRESSION_MAX_TOKEN + 1];
    Parser_Take(p, name, IsNameChar);
    Parser_SkipBlanks(p);
    if (Parser_Peek(p) != '(') {
        NLOG_ERR(METRICS_EXPRESSION_TAG, "Expected '(' after identifier '%s' at pos %i", name, (int)p->position);
        return Parser_Fail(p, NULL);
    }
    p->position++;
    int function = Function_Find(name);
    if (function < 0) {
        NLOG_ERR(METRICS_EXPRESSION_TAG, "MetricsExpression: Unknown function '%s'", name);
        return Parser_Fail(p, NULL);
    }
    Parser_SkipBlanks(p);
    if (Parser_Take(p, id, IsNameChar) == 0)
        return Parser_Fail(p, NULL);
    Parser_SkipBlanks(p);
    if (Parser_Peek(p) != ')')
        return Parser_Fail(p, NULL);
    p->position++;
    int source = Source_Find(p, id);
    if (source < 0) {
        NLOG_ERR(METRICS_EXPRESSION_TAG, "MetricsExpression: Unknown source '%s'", id);
        return Parser_Fail(p, NULL);
    }
    MetricsExpression *node = node_new(p, METRICS_NODE_FUNCTION);
    if (!node)
        return Parser_Fail(p, NULL);
    node->function = function;
    node->source = source;
    return node;
}

/* Groups and negations are the only recursion that a text can drive
 * without bound. */
static int Parser_Enter(ExpressionParser *p)
{
    if (p->depth >= METRICS_EXPRESSION_MAX_DEPTH) {
        NLOG_ERR(METRICS_EXPRESSION_TAG, "MetricsExpression: Nesting deeper than %i levels at position %i",
                 METRICS_EXPRESSION_MAX_DEPTH, (int)p->position);
        p->error = 1;
        return 0;
    }
    p->depth++;
    return 1;
}

static MetricsExpression *Parser_Factor(ExpressionParser *p);

// Brackets leave no node of their own; the inner tree is returned as it is, and its shape alone
// keeps the grouping.
static MetricsExpression *Parser_Group(ExpressionParser *p)
{
    p->position++;
    if (!Parser_Enter(p))
        return NULL;
    MetricsExpression *inner = Parser_Expression(p);
    // Lowered before the result is tested, so that the failure path leaves the depth balanced too.
    p->depth--;
    if (!inner)
        return NULL;
    Parser_SkipBlanks(p);
    if (Parser_Peek(p) != ')')
        return Parser_Fail(p, inner);
    p->position++;
    return inner;
}

static MetricsExpression *Parser_Negate(ExpressionParser *p)
{
    p->position++;
    if (!Parser_Enter(p))
        return NULL;
    // The operand is a single factor, so the minus binds tighter than any operator: "-2*3" is
    // (-2)*3, and "3--2" is 3-(-2), which gives 5. Each minus in a row uses one nesting level.
    MetricsExpression *operand = Parser_Factor(p);
    p->depth--;
    if (!operand)
        return NULL;
    MetricsExpression *node = node_new(p, METRICS_NODE_NEGATE);
    if (!node)
        return Parser_Fail(p, operand);
    node->op = '-';
    node->operand = operand;
    return node;
}

// The first character that is not blank decides the kind of factor. There is no leading plus, and
// an empty text or a missing operand ends in the failure at the bottom.
static MetricsExpression *Parser_Factor(ExpressionParser *p)
{
    if (p->error)
        return NULL;
    Parser_SkipBlanks(p);
    char c = Parser_Peek(p);
    if (c == '(')
        return Parser_Group(p);
    if (c == '-')
        return Parser_Negate(p);
    if (IsNumberChar(c))
        return Parser_Number(p);
    if (IsLetter(c))
        return Parser_Function(p);
    NLOG_WRN(METRICS_EXPRESSION_TAG, "MetricsExpression: Unexpected character '%c' at position %i", c,
             (int)p->position);
    return Parser_Fail(p, NULL);
}

typedef MetricsExpression *(*ParserLevel)(ExpressionParser *p);

/* One left-associative level: operand { op operand } for the two
 * operators given. */
static MetricsExpression *Parser_Binary(ExpressionParser *p, ParserLevel operandOf, char op1, char op2)
{
    MetricsExpression *left = operandOf(p);
    while (left && !p->error) {
        Parser_SkipBlanks(p);
        char c = Parser_Peek(p);
        // A character that is not an operator of this level is left unread for the caller: a "+"
        // ends a product, a ")" ends a group.
        if (c != op1 && c != op2)
            break;
        p->position++;
        MetricsExpression *right = operandOf(p);
        if (!right)
            return Parser_Fail(p, left);
        MetricsExpression *node = node_new(p, METRICS_NODE_OPERATOR);
        // Neither operand is linked to a parent yet, so both have to be freed one by one.
        if (!node) {
            MetricsExpression_Dispose(right);
            return Parser_Fail(p, left);
        }
        node->op = c;
        node->left = left;
        node->right = right;
        // The finished node becomes the left operand of the next round: "10-4-3" grows as (10-4)-3
        // and gives 3, not 9.
        left = node;
    }
    return left;
}

static MetricsExpression *Parser_Term(ExpressionParser *p)
{
    return Parser_Binary(p, Parser_Factor, '*', '/');
}

// Precedence comes from the nesting of the levels: for "2+3*4" the right operand of the "+" is a
// whole product, so the result is 14.
static MetricsExpression *Parser_Expression(ExpressionParser *p)
{
    return Parser_Binary(p, Parser_Term, '+', '-');
}

MetricsExpression *MetricsExpression_Parse(const char *text, const char *const *sourceIds, int32_t sourceCount)
{
    if (!text)
        return NULL;
    // Without a list of ids the count is forced to 0, so any function call fails as an unknown
    // source instead of reading through NULL.
    ExpressionParser p = {text, 0, (int32_t)strlen(text), sourceIds, sourceIds ? sourceCount : 0, 0, 0, 0};
    MetricsExpression *tree = Parser_Expression(&p);
    Parser_SkipBlanks(&p);
    // The whole text must be used up. "2 3" yields a valid tree for the 2 but stops at the 3, so
    // that tree is freed and the parse fails.
    if (tree && !p.error && p.position == p.length)
        return tree;
    NLOG_ERR(METRICS_EXPRESSION_TAG, "Parse error in \"%s\" at position %i", text, (int)p.position);
    MetricsExpression_Dispose(tree);
    return NULL;
}

static float Figure(const MetricsSourceStats *s, int32_t function)
{
    switch (function) {
    case METRICS_FN_DELTA: return s->delta;
    case METRICS_FN_LAST: return s->last;
    case METRICS_FN_FIRST: return s->first;
    case METRICS_FN_MEAN: return s->mean;
    case METRICS_FN_MIN: return s->min;
    case METRICS_FN_MAX: return s->max;
    case METRICS_FN_SUM: return s->sum;
    case METRICS_FN_COUNT: return (float)s->count;
    default: return 0.0f;
    }
}

// Dividing by zero gives 0, so a ratio over an idle source reads 0 and not infinity. Other results
// may still overflow to infinity.
static float Operate(int32_t op, float a, float b)
{
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/': return b == 0.0f ? 0.0f : a / b;
    default: return 0.0f;
    }
}

static int InBuffer(const MetricsStatsBuffer *stats, int32_t source)
{
    return stats->stats && source >= 0 && source < stats->count;
}

// A figure outside the buffer counts as 0, which looks the same as a real 0.
float MetricsExpression_Evaluate(const MetricsExpression *tree, const MetricsStatsBuffer *stats)
{
    if (!tree || !stats)
        return 0.0f;
    switch (tree->kind) {
    case METRICS_NODE_NUMBER:
        return tree->value;
    case METRICS_NODE_FUNCTION:
        return InBuffer(stats, tree->source) ? Figure(&stats->stats[tree->source], tree->function) : 0.0f;
    case METRICS_NODE_OPERATOR: {
        float left = MetricsExpression_Evaluate(tree->left, stats);
        float right = MetricsExpression_Evaluate(tree->right, stats);
        return Operate(tree->op, left, right);
    }
    case METRICS_NODE_NEGATE:
        return -MetricsExpression_Evaluate(tree->operand, stats);
    default:
        return 0.0f;
    }
}

// True only if every figure the tree uses exists: "delta(a)+avg(b)" needs hasDelta of a and
// hasStats of b. Division by zero does not count as missing.
int MetricsExpression_CanEvaluate(const MetricsExpression *tree, const MetricsStatsBuffer *stats)
{
    if (!tree || !stats)
        return 0;
    switch (tree->kind) {
    case METRICS_NODE_NUMBER:
        return 1;
    case METRICS_NODE_FUNCTION: {
        if (!InBuffer(stats, tree->source))
            return 0;
        const MetricsSourceStats *s = &stats->stats[tree->source];
        if (tree->function == METRICS_FN_DELTA)
            return s->hasDelta ? 1 : 0;
        // Sum and count are accepted without a flag, so an expression made only of these can be
        // evaluated for a slot without data.
        if (tree->function == METRICS_FN_SUM || tree->function == METRICS_FN_COUNT)
            return 1;
        return s->hasStats ? 1 : 0;
    }
    case METRICS_NODE_OPERATOR:
        return MetricsExpression_CanEvaluate(tree->left, stats) && MetricsExpression_CanEvaluate(tree->right, stats);
    case METRICS_NODE_NEGATE:
        return MetricsExpression_CanEvaluate(tree->operand, stats);
    default:
        return 0;
    }
}

// Only sets marks and clears none, so the caller zeroes the array first. A source used twice is
// simply marked twice, and indexes beyond count are passed over.
void MetricsExpression_CollectSources(const MetricsExpression *tree, uint8_t *used, int32_t count)
{
    if (!tree || !used)
        return;
    if (tree->kind == METRICS_NODE_FUNCTION) {
        if (tree->source >= 0 && tree->source < count)
            used[tree->source] = 1;
    } else if (tree->kind == METRICS_NODE_OPERATOR) {
        MetricsExpression_CollectSources(tree->left, used, count);
        MetricsExpression_CollectSources(tree->right, used, count);
    } else if (tree->kind == METRICS_NODE_NEGATE) {
        MetricsExpression_CollectSources(tree->operand, used, count);
    }
}
