/* The log lines a test caused: a sink chained while a LogCapture lives that
 * keeps every entry it is given, and the questions tests ask of them.
 * Header only, so the support library does not have to link the logger;
 * a test that includes it links the logger through its module. */
#pragma once

#include "Libs/NLog/NLog.h"

#include <stdint.h>
#include <string>
#include <vector>

/* One entry as the sink received it; tag, message and source are "" where
 * the entry had none. */
struct LoggedLine {
    int32_t level;
    std::string tag;
    std::string message;
    std::string source;
    uint16_t line;

    /* "tag: message"; a raw line (one without a tag) is its message alone. */
    std::string Text() const { return tag.empty() ? message : tag + ": " + message; }
};

inline LoggedLine LoggedLine_FromEntry(const NLogEntry *entry)
{
    LoggedLine l;
    l.level = entry->level;
    l.tag = entry->tag ? entry->tag : "";
    l.message = entry->message ? entry->message : "";
    l.source = entry->source ? entry->source : "";
    l.line = entry->line;
    return l;
}

/* Initializes the logger unless it already is and chains a sink for every
 * level; its end shuts the logger down, which unchains every sink, so a
 * capture never leaves its address in the chain. Not copyable for the same
 * reason. */
struct LogCapture {
    LogCapture()
    {
        sink.name = "capture";
        sink.minLevel = 0;
        sink.Write = LogCapture::Store;
        sink.Flush = nullptr;
        sink.next = nullptr;
        sink.owner = this;
        NLog_Initialize();
        NLog_AddSink(&sink);
    }
    ~LogCapture() { NLog_Shutdown(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /* Every line as its Text(), in the order written. */
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const LoggedLine &l : lines)
            texts.push_back(l.Text());
        return texts;
    }

    /* Lines whose Text() is exactly text. */
    int Count(const std::string &text) const
    {
        int n = 0;
        for (const LoggedLine &l : lines)
            n += l.Text() == text;
        return n;
    }
    bool Has(const std::string &text) const { return Count(text) > 0; }

    /* Lines of that level and tag whose message is exactly message. */
    int Count(int32_t level, const std::string &tag, const std::string &message) const
    {
        int n = 0;
        for (const LoggedLine &l : lines)
            n += l.level == level && l.tag == tag && l.message == message;
        return n;
    }

    /* Lines of that tag, whatever their level. */
    int CountTag(const std::string &tag) const
    {
        int n = 0;
        for (const LoggedLine &l : lines)
            n += l.tag == tag;
        return n;
    }

    /* A message, of any level and tag, holds part. */
    bool Contains(const std::string &part) const
    {
        for (const LoggedLine &l : lines)
            if (l.message.find(part) != std::string::npos)
                return true;
        return false;
    }

    /* A message of that level and tag holds part. */
    bool Contains(int32_t level, const std::string &tag, const std::string &part) const
    {
        for (const LoggedLine &l : lines)
            if (l.level == level && l.tag == tag && l.message.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<LoggedLine> lines;

private:
    struct Sink : NLogSink {
        LogCapture *owner;
    };

    static void Store(NLogSink *chained, const NLogEntry *entry)
    {
        static_cast<Sink *>(chained)->owner->lines.push_back(LoggedLine_FromEntry(entry));
    }

    Sink sink;
};
