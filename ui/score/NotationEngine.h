// The notation engine: the published GUIDO WebAssembly module, translated to C at build time,
// run inside its own linear memory behind a small replacement for the JavaScript glue it was
// built for (its class bindings, its console and its few system calls).
//
// wabt's runtime keeps its trap jump buffer and call depth in globals, so the process has one
// engine behind one mutex. Every handle (parsed text, laid-out score) belongs to one Session and
// is gone when the session ends. A trap inside the engine (an assertion, an abort, a thrown C++
// exception, a bad memory access) ends that session's handles, rebuilds the engine and answers
// an error with the engine's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "ui/score/Format.h"

namespace TQ::Score {

/// A page in the engine's internal units, as its page-format call answers.
struct PageFormat {
    float width = 0, height = 0;
    float marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
};

/// A parse error (line and column as the engine counts them) or a trap (line and column 0).
struct NotationError {
    int line = 0;
    int column = 0;
    std::string message;
};

class NotationEngine {
public:
    using Handle = std::uint32_t;  // an address inside the engine; 0 = none

    /// The process-wide engine, built on first use.
    static NotationEngine& instance();

    /// False when the engine could not be built or is not the expected version: no notation.
    bool available();
    /// Why it is not available (empty while it is).
    std::string unavailableReason();

    /// One locked use of the engine. Calls fail (empty answers) once the engine trapped; the
    /// trap's message is then in error(). The engine is rebuilt before the next session.
    class Session {
    public:
        /// Waits up to `timeoutMs` for the engine (kWaitForever: no limit).
        explicit Session(int timeoutMs = kWaitForever);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        /// The lock was obtained and the engine is available.
        bool ready() const { return ready_; }
        /// The engine trapped during this session.
        bool trapped() const;
        /// The trap's message, "Assertion failed: ..." or the like.
        const NotationError& error() const { return error_; }

        /// The abstract representation of the text, or none with the error (line, column, message).
        std::optional<Handle> parse(std::string_view gmn);
        /// The graphic representation with the layout settings (its two newer fields are given as 0).
        std::optional<Handle> layout(Handle ar, const LayoutSettings& settings);
        bool resizePageToMusic(Handle gr);
        std::optional<PageFormat> pageFormat(Handle gr, int page);
        /// The engine's abstract device trace of the page: one drawing call per line.
        std::optional<std::string> abstractExport(Handle gr, int page);
        std::optional<std::string> svg(Handle gr, int page, bool embedFont = false, int mappingMode = 0);
        void freeGR(Handle gr);
        void freeAR(Handle ar);
        /// What the engine wrote to its standard output and error during the session (bounded).
        std::string consoleOutput() const;

    private:
        NotationEngine& engine_;
        bool locked_ = false;
        bool ready_ = false;
        NotationError error_;
        void noteTrap();
    };

    struct Impl;

private:
    NotationEngine();
    ~NotationEngine();
    Mutex lock_;
    Impl* impl_;
    friend class Session;
};

}  // namespace TQ::Score
