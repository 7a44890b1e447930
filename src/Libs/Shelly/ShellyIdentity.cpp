/*
 * Turns the text of a "/shelly" answer into fixed-size fields by parsing it, copying out what is
 * wanted and releasing the JSON tree, so the result holds no pointer into it.
 */
#include "Libs/Shelly/ShellyIdentity.h"

#include <ctype.h>
#include <jansson.h>
#include <stdio.h>
#include <string.h>

void ShellyIdentity_Clear(ShellyIdentity *identity)
{
    memset(identity, 0, sizeof(*identity));
    identity->gen = 1;
}

void ShellyIdentity_CopyUpper(char *out, uint32_t size, const char *text)
{
    uint32_t i = 0;
    // Stopping at size - 1 leaves room for the terminator; with size 0 neither the loop nor the
    // write below touches out.
    for (; text && text[i] && i + 1 < size; i++)
        out[i] = (char)toupper((unsigned char)text[i]);
    if (size > 0)
        out[i] = 0;
}

static void ShellyIdentity_CopyText(json_t *document, const char *key, char *out, uint32_t size)
{
    const char *text = json_string_value(json_object_get(document, key));
    snprintf(out, size, "%s", text ? text : "");
}

int ShellyIdentity_Parse(const char *text, ShellyIdentity *out)
{
    ShellyIdentity_Clear(out);
    // JSON_DECODE_ANY lets a bare value such as 5 through: the lookups below then find nothing,
    // the result is 0 and the identity stays as cleared, so callers have to check mac.
    json_t *document = text ? json_loads(text, JSON_DECODE_ANY, NULL) : NULL;
    if (!document)
        return -1;
    json_t *gen = json_object_get(document, "gen");
    if (json_is_integer(gen))
        out->gen = (int32_t)json_integer_value(gen);
    ShellyIdentity_CopyText(document, "type", out->type, sizeof(out->type));
    ShellyIdentity_CopyText(document, "app", out->app, sizeof(out->app));
    ShellyIdentity_CopyText(document, "model", out->model, sizeof(out->model));
    ShellyIdentity_CopyText(document, "profile", out->profile, sizeof(out->profile));
    ShellyIdentity_CopyUpper(out->mac, sizeof(out->mac), json_string_value(json_object_get(document, "mac")));
    json_t *auth = json_object_get(document, "auth");
    if (!json_is_boolean(auth))
        auth = json_object_get(document, "auth_en");
    out->auth = json_is_true(auth) ? 1 : 0;
    json_decref(document);
    return 0;
}
