#include "Libs/HTTP/SimpleHTTPClient.h"

#include "Libs/wString/StringHelpers.h"

#include <string.h>

typedef struct SimpleHTTPClientCode {
    int32_t code;
    const char *text;
} SimpleHTTPClientCode;

/* The client's own errors first, then the only status codes a status line
 * may carry, with their standard reason phrases. */
const SimpleHTTPClientCode g_SimpleHTTPClient_ErrorStrings[] = {
    {1, "Timeout"}, {2, "Connection failed"}, {3, "Write failed"}, {4, "Read failed"}, {5, "Out of memory"},
    {6, "Invalid code"}, {7, "Invalid header"}, {9, "Invalid content type"}, {10, "Invalid JSON"},
    {11, "Failed on save"}, {12, "Local file not exists"},
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static const uint32_t ERROR_STRING_COUNT = sizeof(g_SimpleHTTPClient_ErrorStrings) / sizeof(g_SimpleHTTPClient_ErrorStrings[0]);
static_assert(sizeof(g_SimpleHTTPClient_ErrorStrings) / sizeof(g_SimpleHTTPClient_ErrorStrings[0]) == 73,
              "11 client errors and 62 status codes");
static const uint32_t FIRST_STATUS_ROW = 11;

const char *SimpleHTTPClient_GetErrorString(SimpleHTTPClient *client)
{
    if (!client)
        return "Unknown error";
    for (uint32_t i = 0; i < ERROR_STRING_COUNT; i++)
        if (g_SimpleHTTPClient_ErrorStrings[i].code == client->error)
            return g_SimpleHTTPClient_ErrorStrings[i].text;
    return "Unknown error";
}

int SimpleHTTPClient_HTTPStatusValidateCode(int32_t code)
{
    for (uint32_t i = FIRST_STATUS_ROW; i < ERROR_STRING_COUNT; i++)
        if (g_SimpleHTTPClient_ErrorStrings[i].code == code)
            return 1;
    return 0;
}

int32_t SimpleHTTPClient_GetCode(SimpleHTTPClient *client)
{
    return client ? client->status : 0;
}

const char *SimpleHTTPClient_GetHeader(SimpleHTTPClient *client, const char *name)
{
    if (!client || !name)
        return NULL;
    char lowered[64];
    size_t length = strnlen(name, sizeof(lowered) - 1);
    memcpy(lowered, name, length);
    lowered[length] = 0;
    toLowerCase(lowered);
    for (uint32_t i = 0; i < SimpleHTTPClient_MAX_HEADERS; i++) {
        const SimpleHTTPClientHeader *h = &client->responseHeaders[i];
        if (h->name && strcmp(h->name, lowered) == 0)
            return h->value;
    }
    return NULL;
}
