// The help browser as the editor's views share it: the helper process (started at the first
// view's show or navigation, and again at the next one after it ended), its link, and the views
// the frames are for. Pages asked for by a view are served from memory here (`Help::servePage`).
// User-interface thread only; `pump` runs from the editor's idle.
#pragma once

#include "platform/web/HelpLink.h"
#include "platform/web/HelpProcess.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace TQ {

/// What a view of the browser hears from the helper.
class HelpBrowserView {
public:
    virtual ~HelpBrowserView() = default;
    virtual void browserFrame(const Web::Frame& frame) = 0;
    /// The helper is gone (or never came): every view must be opened again.
    virtual void browserEnded(const std::string& why) = 0;
    /// The song's text page for "~tqmotmp.htm" requests of this view.
    virtual std::string textPage() = 0;
};

class HelpBrowser {
public:
    /// The helper at `helperPath` (by default beside the library, see defaultHelper).
    explicit HelpBrowser(std::string helperPath = defaultHelper());
    /// The helper beside the library, unless set: test programs that link the library's layers
    /// into themselves (nothing lies beside them) point their editors at the build's helper.
    static std::string defaultHelper();
    static void setDefaultHelper(std::string path);
    ~HelpBrowser();
    HelpBrowser(const HelpBrowser&) = delete;
    HelpBrowser& operator=(const HelpBrowser&) = delete;

    /// Starts the helper unless it runs. False, with the reason in failure() (logged "ERROR: "),
    /// when it cannot be started.
    bool ensureRunning();
    bool running() { return process_.running() && process_.link().open(); }
    const std::string& failure() const { return failure_; }
    /// How many times the helper was started (a view opened in an earlier one opens again).
    int generation() const { return generation_; }

    std::uint32_t add(HelpBrowserView* view);
    void remove(std::uint32_t id);
    bool send(const Web::Frame& frame);
    /// Takes the helper's frames to their views, answers page requests, and notices an ended
    /// helper (its views hear why). Never waits.
    void pump();
    /// Whether frames went either way within the last second.
    bool recentlyBusy() const;
    /// The helper's pid (tests).
    int pid() const { return process_.pid(); }

private:
    void ended(const std::string& why);
    void answer(const Web::Frame& request);

    std::string helperPath_;
    Web::HelpProcess process_;
    std::map<std::uint32_t, HelpBrowserView*> views_;
    std::uint32_t nextView_ = 1;
    std::string failure_;
    int generation_ = 0;
    std::chrono::steady_clock::time_point lastTraffic_{};
    bool reportedEnd_ = true;  // nothing runs yet: there is no end to report
};

}  // namespace TQ
