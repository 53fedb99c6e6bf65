#include "ui/visuals/help/HelpBrowser.h"

#include "platform/SystemLog.h"
#include "platform/web/HelpScheme.h"
#include "ui/visuals/help/HelpPages.h"

#include <cstdio>
#include <vector>

namespace TQ {

namespace {
std::string& helperOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string HelpBrowser::defaultHelper() {
    return helperOverride().empty() ? Web::helperBesideLibrary() : helperOverride();
}

void HelpBrowser::setDefaultHelper(std::string path) { helperOverride() = std::move(path); }

HelpBrowser::HelpBrowser(std::string helperPath) : helperPath_(std::move(helperPath)) {}

HelpBrowser::~HelpBrowser() { process_.stop(); }

bool HelpBrowser::ensureRunning() {
    if (running()) return true;
    if (!reportedEnd_) pump();  // the end is told to the views before they open again
    std::string why;
    if (!process_.start(helperPath_, &why)) {
        if (why != failure_) System::logLine("ERROR: " + why);
        failure_ = why;
        return false;
    }
    failure_.clear();
    reportedEnd_ = false;
    ++generation_;
    return true;
}

std::uint32_t HelpBrowser::add(HelpBrowserView* view) {
    const std::uint32_t id = nextView_++;
    views_[id] = view;
    return id;
}

void HelpBrowser::remove(std::uint32_t id) {
    if (views_.erase(id) && running()) send({Web::FrameKind::close, id, 0, 0, ""});
}

bool HelpBrowser::send(const Web::Frame& frame) {
    lastTraffic_ = std::chrono::steady_clock::now();
    return running() && process_.link().send(frame);
}

bool HelpBrowser::recentlyBusy() const {
    return !reportedEnd_ && std::chrono::steady_clock::now() - lastTraffic_ < std::chrono::seconds(1);
}

void HelpBrowser::answer(const Web::Frame& request) {
    // The address as the page asked for it, as the help has always printed its requests.
    std::printf("Request: %s\n", request.text.c_str());
    std::fflush(stdout);
    std::string bytes, type = "text/html";
    const auto view = views_.find(request.view);
    if (const std::optional<std::string> name = Web::pageName(request.text)) {
        const std::string textPage = view != views_.end() ? view->second->textPage() : std::string();
        if (std::optional<Help::Page> page = Help::servePage(*name, textPage)) {
            bytes = std::move(page->bytes);
            if (!page->mimeType.empty()) type = page->mimeType;
        }
    }
    // An unknown name (or a page past the link's bound) is an empty page, not an error.
    if (bytes.size() > Web::kMaxPageBytes) bytes.clear();
    send({Web::FrameKind::page, request.view, request.first, 0, Web::pageText(type, bytes)});
}

void HelpBrowser::pump() {
    if (reportedEnd_) return;
    std::vector<Web::Frame> frames;
    const bool linkOpen = process_.link().receive(frames);
    if (!frames.empty()) lastTraffic_ = std::chrono::steady_clock::now();
    for (const Web::Frame& f : frames) {
        if (f.kind == Web::FrameKind::request) {
            answer(f);
            continue;
        }
        const auto it = views_.find(f.view);
        if (it != views_.end()) it->second->browserFrame(f);
    }
    if (linkOpen && process_.running()) return;
    // The link closed or the process ended: either way the helper is gone for these views.
    const std::string linkWhy = process_.link().why();
    if (process_.running()) process_.stop(200);
    const std::string why = !process_.ending().empty() ? process_.ending() : linkWhy;
    ended(why.empty() ? "the help browser ended" : why);
}

void HelpBrowser::ended(const std::string& why) {
    reportedEnd_ = true;
    failure_ = why;
    System::logLine("ERROR: " + why);
    const auto views = views_;  // a view may go while it hears the news
    for (auto& [id, view] : views) view->browserEnded(why);
}

}  // namespace TQ
