#pragma once

#include "platform/Log.h"
#include "platform/LogSink.h"

// The readers log every line they refuse; under the fuzzer that would be most of the time spent.
// A sink that drops the records keeps them off standard error.
inline void silenceLog()
{
    struct QuietSink : LogSink
    {
        void write(const LogRecord &) override { }
    };
    static QuietSink quiet;
    static const bool installed = (Log::addSink(&quiet), true);
    (void)installed;
}
