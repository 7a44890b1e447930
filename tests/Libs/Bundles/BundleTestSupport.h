/* What the bundle tests share: a sandbox trusting the test master key,
 * publisher key records packed by KeyPacker.py (signed by the master key,
 * by themselves, by another key or not at all) and bundles built by
 * make_bundle.py with python's zipfile, sha256sum and openssl. */
#pragma once

#include "../OwnerTrust/OwnerTrustTestSupport.h"

#include "Libs/Bundles/Bundles.h"

#include <jansson.h>

#include <string>
#include <vector>

namespace bundletest {

const char *const PUBLISHER_ID = "9b0c1d2e-3f40-4152-8637-48596a7b8c9d";
const char *const OTHER_ID = "7e6d5c4b-3a29-4817-9605-f4e3d2c1b0a9";
const char *const BUNDLE_A = "aaaaaaaa-1111-4111-8111-111111111111";
const char *const BUNDLE_B = "bbbbbbbb-2222-4222-8222-222222222222";
const char *const BUNDLE_C = "cccccccc-3333-4333-8333-333333333333";

inline const OracleKey &PublisherKey() { return ot::Key(2048, 5); }
inline const OracleKey &OtherKey() { return ot::Key(2048, 6); }

/* The publisher's record signed by the master key, and its bad twins. */
inline std::string SignedPublisher()
{
    return Hex(ot::Pack(PUBLISHER_ID, "pub@example.com", 0, 3, 0, PublisherKey(), &ot::MasterKey()));
}
inline std::string SelfSignedPublisher()
{
    return Hex(ot::Pack(PUBLISHER_ID, "pub@example.com", 0, 3, 0, PublisherKey(), &PublisherKey(), PUBLISHER_ID));
}
inline std::string OtherSignedPublisher()
{
    return Hex(ot::Pack(PUBLISHER_ID, "pub@example.com", 0, 3, 0, PublisherKey(), &OtherKey(), OTHER_ID));
}
inline std::string UnsignedPublisher()
{
    return Hex(ot::Pack(PUBLISHER_ID, "pub@example.com", 0, 3, 0, PublisherKey()));
}

inline json_t *J(const std::string &text)
{
    json_error_t error;
    json_t *doc = json_loads(text.c_str(), JSON_DECODE_ANY, &error);
    EXPECT_NE(nullptr, doc) << text << ": " << error.text;
    return doc;
}

inline std::string Dump(json_t *doc)
{
    char *text = doc ? json_dumps(doc, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
    std::string out = text ? text : "null";
    free(text);
    return out;
}

/* A bundle description for make_bundle.py: a good signed bundle of the
 * given uuid unless the test changes it. */
struct Spec {
    json_t *doc;
    explicit Spec(const char *id = BUNDLE_A, const char *name = "Heating", const char *version = "1.2.3")
    {
        doc = json_object();
        json_object_set_new(doc, "publickey", json_string(SignedPublisher().c_str()));
        json_object_set_new(doc, "pem", json_string(PublisherKey().pem.c_str()));
        json_object_set_new(doc, "manifest", json_pack("{s:s, s:s, s:s}", "uuid", id, "name", name, "version", version));
        json_object_set_new(doc, "assets", json_array());
    }
    ~Spec() { json_decref(doc); }
    Spec(const Spec &) = delete;
    Spec &operator=(const Spec &) = delete;
    Spec &Set(const char *key, json_t *value)
    {
        json_object_set_new(doc, key, value);
        return *this;
    }
    Spec &Manifest(const char *key, json_t *value)
    {
        json_object_set_new(json_object_get(doc, "manifest"), key, value);
        return *this;
    }
    /* An asset: its text and extra options as JSON object text. */
    Spec &Asset(const std::string &path, const std::string &text, const std::string &options = "{}")
    {
        json_t *asset = J(options);
        json_object_set_new(asset, "path", json_string(path.c_str()));
        if (!json_object_get(asset, "zeros") && !json_object_get(asset, "hex") && !json_object_get(asset, "dir"))
            json_object_set_new(asset, "text", json_string(text.c_str()));
        json_array_append_new(json_object_get(doc, "assets"), asset);
        return *this;
    }
    /* Writes the bundle to path (relative to the working folder). */
    void Build(const std::string &path) const
    {
        char *text = json_dumps(doc, 0);
        std::string specPath = path + ".spec.json";
        WriteWholeFile(specPath, text);
        free(text);
        int status = -1;
        std::string out = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/Bundles/make_bundle.py '" +
                                     specPath + "' '" + path + "' 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        unlink(specPath.c_str());
    }
};

/* A logic program document with the id and, when given, a name. */
inline std::string Program(const std::string &id, const std::string &name = "")
{
    std::string named = name.empty() ? "" : ", \"name\": \"" + name + "\"";
    return "{\"id\": \"" + id + "\"" + named + ", \"version\": 3, \"block\": []}";
}

/* A page whose elements show the points. */
inline std::string Page(const std::string &id, const std::vector<std::string> &points)
{
    std::string elements;
    for (const std::string &p : points)
        elements += std::string(elements.empty() ? "" : ", ") + "{\"type\": \"value\", \"point\": \"" + p + "\"}";
    return "{\"id\": \"" + id + "\", \"name\": \"" + id + "\", \"elements\": [" + elements + "]}";
}

/* The master key record the store loads, for calls that take one. */
struct MasterKey {
    MasterKey() { key = Bundles_LoadMasterKey(nullptr, nullptr); }
    ~MasterKey() { ComPublicKey_DisposePtr(&key); }
    ComPublicKey *key = nullptr;
};

} // namespace bundletest
