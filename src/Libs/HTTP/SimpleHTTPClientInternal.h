/* Shared between the client's entry points and its task steps only. */
#pragma once

#include "Libs/HTTP/SimpleHTTPClient.h"

extern const char *const SimpleHTTPClient_TAG;

int SimpleHTTPClient_HeaderIsSafe(const char *name, const char *value);   /* 1 one safe line, 0 */
int SimpleHTTPClient_AddRequestLine(SimpleHTTPClient *client, const char *method);   /* 0, -1 */
void SimpleHTTPClient_RemoveTemp(SimpleHTTPClient *client);
