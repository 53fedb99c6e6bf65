// quorvenda-help: the help browser. Runs WebKitGTK in a process of its own and shows each help
// view the library opens as a GtkPlug inside the view's X window. It serves the "qvhelp:" scheme
// with the bytes the library sends for each request, loads nothing but our pages and http(s)
// pages, and passes on only what our own pages post, through a handler that lives in an isolated
// script world the pages' scripts cannot reach. It quits when its link closes.
#include "platform/web/HelpLink.h"
#include "platform/web/HelpScheme.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using TQ::Web::Frame;
using TQ::Web::FrameKind;

// The scripts are injected into every frame and act only in qvhelp: frames (the engine's
// allow-lists match host-based addresses, which ours are not); the isolated world's view of the
// frame's address is its own, so a page cannot fake it. In every qvhelp: frame, the page's world gets the posting call our pages use; it only raises a
// DOM event, which the isolated world's script (the one holder of the message handler) hears.
constexpr const char* kPageWorldScript = R"JS(
(function () {
  if (window.location.protocol !== 'qvhelp:') return;
  const post = function (message) {
    window.dispatchEvent(new CustomEvent('quorvenda-post', { detail: String(message) }));
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: post };
  window.quorvenda = { postMessage: post };
})();
)JS";

// It listens in the capture phase, so that a post raised on the document or any element is heard
// as well as one raised on the window. In a frame not ours it passes on no text, only that a post
// came (false), so that the drop can be logged.
constexpr const char* kIsolatedWorldScript = R"JS(
(function () {
  const ours = window.location.protocol === 'qvhelp:';
  window.addEventListener('quorvenda-post', function (event) {
    window.webkit.messageHandlers.quorvenda.postMessage(ours ? String(event.detail) : false);
  }, true);
})();
)JS";

constexpr const char* kWorldName = "quorvenda";

struct View {
    std::uint32_t id = 0;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    int crashes = 0;           // the page's process ended this many times since the last good load
    bool toldForeign = false;  // a post of a frame not ours was reported since the last load
};

struct Helper {
    TQ::Web::HelpLink* link = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::uint32_t, View*> views;
    std::map<std::uint32_t, WebKitURISchemeRequest*> requests;
    std::uint32_t nextRequest = 1;
};

Helper helper;

void sendFrame(FrameKind kind, std::uint32_t view, std::string text, std::uint32_t first = 0) {
    Frame f;
    f.kind = kind;
    f.view = view;
    f.first = first;
    if (text.size() > TQ::Web::kMaxLinkText) text.resize(TQ::Web::kMaxLinkText);  // addresses and reasons only
    f.text = std::move(text);
    if (!helper.link->send(f)) gtk_main_quit();
}

View* viewOf(WebKitWebView* web) {
    for (auto& [id, v] : helper.views)
        if (v->web == web) return v;
    return nullptr;
}

void answerEmpty(WebKitURISchemeRequest* request) {
    GInputStream* stream = g_memory_input_stream_new();
    webkit_uri_scheme_request_finish(request, stream, 0, "text/html");
    g_object_unref(stream);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
    View* view = web ? viewOf(web) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!view || !uri || std::strlen(uri) > TQ::Web::kMaxLinkText) {
        answerEmpty(request);
        return;
    }
    const std::uint32_t number = helper.nextRequest++;
    g_object_ref(request);
    helper.requests[number] = request;
    sendFrame(FrameKind::request, view->id, uri, number);
}

void answerPage(const Frame& f) {
    auto it = helper.requests.find(f.first);
    if (it == helper.requests.end()) return;
    WebKitURISchemeRequest* request = it->second;
    helper.requests.erase(it);
    std::string_view type, bytes;
    TQ::Web::splitPageText(f.text, type, bytes);
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    const std::string contentType(type.empty() ? "text/html" : type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), contentType.c_str());
    g_object_unref(stream);
    g_bytes_unref(data);
    g_object_unref(request);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    View* view = static_cast<View*>(data);
    if (!view->web) return;
    // Only a view that shows one of our pages speaks for the editor; the library checks again.
    // A frame not ours posts no text: once a load is told, a page posting in a loop floods nothing.
    const char* uri = webkit_web_view_get_uri(view->web);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!uri || !TQ::Web::isHelpAddress(uri) || !jsc_value_is_string(value)) {
        if (!view->toldForeign)
            sendFrame(FrameKind::dropped, view->id,
                      std::string("a message from a page not ours, in ") + (uri ? uri : "no page"));
        view->toldForeign = true;
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    if (message.size() > TQ::Web::kMaxLinkText || message.find('\0') != std::string::npos) {
        // Refused whole: a cut message could run the wrong code.
        sendFrame(FrameKind::dropped, view->id, "a message of " + std::to_string(message.size()) + " bytes");
        return;
    }
    if (!message.empty()) sendFrame(FrameKind::message, view->id, message);
}

gboolean onDecidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    if (!TQ::Web::mayLoad(address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        if (View* view = viewOf(web)) sendFrame(FrameKind::newWindow, view->id, address);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* onCreate(WebKitWebView* web, WebKitNavigationAction* action, gpointer) {
    // window.open and target links: the library opens its help window; no popup of ours.
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (View* view = viewOf(web); view && uri && TQ::Web::mayLoad(uri)) sendFrame(FrameKind::newWindow, view->id, uri);
    return nullptr;
}

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
    View* view = viewOf(web);
    const char* uri = webkit_web_view_get_uri(web);
    if (!view || !uri) return;
    // The page's scripts may post before it finishes loading: the library learns whose page it
    // is at once, so that it can check the messages that follow.
    if (event == WEBKIT_LOAD_COMMITTED) {
        view->toldForeign = false;
        sendFrame(FrameKind::committed, view->id, uri);
    }
    if (event == WEBKIT_LOAD_FINISHED) sendFrame(FrameKind::loaded, view->id, uri);
}

gboolean onLoadFailed(WebKitWebView* web, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A navigation we stopped is not a failure the user needs to read about.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    if (View* view = viewOf(web))
        sendFrame(FrameKind::failed, view->id,
                  std::string("the page ") + (uri ? uri : "") + " did not load: " + (error ? error->message : ""));
    return FALSE;
}

void onProcessTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer) {
    View* view = viewOf(web);
    if (!view) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "the page's process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's process ran out of memory"
                                                                           : "the page's process was ended";
    sendFrame(FrameKind::failed, view->id, why);
    // One reload per crash in a row: a page that kills its process every time stays down.
    if (view->crashes++ == 0) webkit_web_view_reload(web);
}

gboolean onKey(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* web = static_cast<WebKitWebView*>(data);
    if ((key->state & GDK_MOD1_MASK) == 0) return FALSE;
    if (key->keyval == GDK_KEY_Left) webkit_web_view_go_back(web);
    else if (key->keyval == GDK_KEY_Right) webkit_web_view_go_forward(web);
    else return FALSE;
    return TRUE;
}

gboolean onButton(GtkWidget* widget, GdkEventButton* button, gpointer data) {
    auto* web = static_cast<WebKitWebView*>(data);
    if (button->button == 8) webkit_web_view_go_back(web);
    else if (button->button == 9) webkit_web_view_go_forward(web);
    else {
        // The embedder gives the keyboard focus on a click only: a page that takes the focus
        // by itself never steals the keys from the editor.
        gtk_widget_grab_focus(widget);
        if (View* view = viewOf(web)) sendFrame(FrameKind::clicked, view->id, "");
        return FALSE;
    }
    return TRUE;
}

// The plug goes with its embedder's window (the library may destroy that before its close frame
// arrives here): the view then holds no widget of it.
void onPlugDestroyed(GtkWidget*, gpointer data) {
    View* view = static_cast<View*>(data);
    view->plug = nullptr;
    view->web = nullptr;
}

// The view of `id` while its widgets are there.
View* liveView(std::uint32_t id) {
    const auto it = helper.views.find(id);
    return it != helper.views.end() && it->second->plug ? it->second : nullptr;
}

void openView(const Frame& f) {
    if (helper.views.count(f.view)) return;
    auto* view = new View;
    view->id = f.view;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* pageScript =
        webkit_user_script_new(kPageWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* isolated =
        webkit_user_script_new_for_world(kIsolatedWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, pageScript);
    webkit_user_content_manager_add_script(content, isolated);
    webkit_user_script_unref(pageScript);
    webkit_user_script_unref(isolated);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "quorvenda", kWorldName);
    g_signal_connect(content, "script-message-received::quorvenda", G_CALLBACK(onScriptMessage), view);

    view->web = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view->web);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view->web, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view->web, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(onProcessTerminated), nullptr);
    g_signal_connect(view->web, "key-press-event", G_CALLBACK(onKey), view->web);
    g_signal_connect(view->web, "button-press-event", G_CALLBACK(onButton), view->web);

    view->plug = gtk_plug_new(static_cast<Window>(f.first));
    const int width = static_cast<int>(f.second >> 16), height = static_cast<int>(f.second & 0xFFFF);
    gtk_window_set_default_size(GTK_WINDOW(view->plug), width > 0 ? width : 344, height > 0 ? height : 400);
    gtk_container_add(GTK_CONTAINER(view->plug), GTK_WIDGET(view->web));
    g_signal_connect(view->plug, "destroy", G_CALLBACK(onPlugDestroyed), view);
    gtk_widget_show_all(view->plug);
    helper.views[f.view] = view;
}

void closeView(std::uint32_t id) {
    auto it = helper.views.find(id);
    if (it == helper.views.end()) return;
    if (it->second->plug) gtk_widget_destroy(it->second->plug);
    delete it->second;
    helper.views.erase(it);
}

void handleFrame(const Frame& f) {
    switch (f.kind) {
        case FrameKind::open:
            openView(f);
            break;
        case FrameKind::navigate:
            if (View* view = liveView(f.view); view && TQ::Web::mayLoad(f.text)) {
                view->crashes = 0;
                webkit_web_view_load_uri(view->web, f.text.c_str());
            }
            break;
        case FrameKind::resize:
            if (View* view = liveView(f.view))
                gtk_window_resize(GTK_WINDOW(view->plug), std::max<int>(1, static_cast<int>(f.first)),
                                  std::max<int>(1, static_cast<int>(f.second)));
            break;
        case FrameKind::show:
            if (View* view = liveView(f.view)) {
                if (f.first) gtk_widget_show_all(view->plug);
                else gtk_widget_hide(view->plug);
            }
            break;
        case FrameKind::close:
            closeView(f.view);
            break;
        case FrameKind::page:
            answerPage(f);
            break;
        case FrameKind::request:
        case FrameKind::message:
        case FrameKind::newWindow:
        case FrameKind::failed:
        case FrameKind::loaded:
        case FrameKind::dropped:
        case FrameKind::clicked:
        case FrameKind::committed:
            break;  // kinds the library receives, not sends
    }
}

gboolean onLink(GIOChannel*, GIOCondition, gpointer) {
    std::vector<Frame> frames;
    const bool open = helper.link->receive(frames);
    for (const Frame& f : frames) handleFrame(f);
    if (!open) {
        gtk_main_quit();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--link") == 0) fd = std::atoi(argv[i + 1]);
    if (fd < 0) {
        std::fprintf(stderr, "quorvenda-help: the help browser of Quorvenda, started by its library (--link FD)\n");
        return 2;
    }
    // GtkPlug needs X; the help lives in X windows whatever the session offers.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "ERROR: the help browser found no display\n");
        return 1;
    }
    // The views live in windows of another program, which may destroy them at any moment (a host
    // that quits before our link closes): errors about windows gone are expected, never fatal,
    // and not reported. One trap for the whole run keeps them quiet.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    TQ::Web::HelpLink link(fd);
    helper.link = &link;
    // Nothing of the help is kept on disk: cookies, caches and storage live in memory.
    helper.context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(helper.context, TRUE);
    webkit_web_context_register_uri_scheme(helper.context, std::string(TQ::Web::kHelpScheme).c_str(), onSchemeRequest,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(helper.context);
    webkit_security_manager_register_uri_scheme_as_local(security, "qvhelp");
    webkit_security_manager_register_uri_scheme_as_secure(security, "qvhelp");

    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onLink, nullptr);
    gtk_main();
    g_io_channel_unref(channel);
    for (auto& [number, request] : helper.requests) g_object_unref(request);
    return 0;
}
