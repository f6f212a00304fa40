#include "desktop/gtk/page_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <memory>

#include "desktop/fit_picture.hpp"

namespace glimsor {

namespace {

// The response takes its own reference to `stream`, so callers drop theirs afterwards. A status
// other than 200 and 204 is given the text "Not Found".
void finish(WebKitURISchemeRequest* req, GInputStream* stream, gint64 size, int status, const std::string& type,
            const char* fullSize = nullptr) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status),
                                          status == 200   ? "OK"
                                          : status == 204 ? "No Content"
                                                          : "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    // Also as a header, so that the charset is honoured and scripts can read it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // Passed only for fitted pictures, whose body no longer tells the size of the original.
    if (fullSize) soup_message_headers_replace(headers, kFullSizeHeader, fullSize);
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
}

void finishWithBytes(WebKitURISchemeRequest* req, const AssetResponse& r) {
    // g_bytes_new copies the body, so `r` may be a temporary although WebKit reads the stream
    // later.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(req, stream, static_cast<gint64>(r.body.size()), r.status, r.contentType);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A picture is read from its file as the web view takes it (on GIO's threads,
// a regular file not being pollable); the stream closes the file.
void finishWithPicture(WebKitURISchemeRequest* req, SessionPicture& picture) {
    // release() gives up the descriptor, so that the stream alone closes it.
    GInputStream* stream = g_unix_input_stream_new(picture.file.release(), TRUE);
    finish(req, stream, picture.size, 200, picture.contentType);
    g_object_unref(stream);
}

// The worker writes `fitted` and the main thread reads it only after the task has returned, so no
// lock is needed.
struct FitJob {
    SessionPicture picture;
    FitBox box;
    std::string toolFolder;
    std::optional<FitPicture> fitted;
};

void finishWithFit(WebKitURISchemeRequest* req, FitPicture& fit) {
    // A picture of 4000 by 3000 gives "4000x3000".
    const std::string fullSize = std::to_string(fit.fullWidth) + "x" + std::to_string(fit.fullHeight);
    auto* body = new std::string(std::move(fit.png));
    // The PNG is handed over without a copy: the string lives on the heap until the last reference
    // to the bytes goes, which may be after this function returns.
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(req, stream, static_cast<gint64>(g_bytes_get_size(bytes)), 200, "image/png", fullSize.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The fit view's picture is made on one of GIO's threads and answered back
// on the UI thread; the job owns all it reads, so it may outlive the window.
void answerFitted(GObject*, GAsyncResult* result, gpointer data) {
    auto* req = static_cast<WebKitURISchemeRequest*>(data);
    auto* job = static_cast<FitJob*>(g_task_get_task_data(G_TASK(result)));
    // Nothing fitted is answered with an empty 204, which the page can tell from the 404 for a
    // picture that could not be opened.
    if (job->fitted)
        finishWithFit(req, *job->fitted);
    else
        finishWithBytes(req, AssetResponse{204, "text/plain; charset=utf-8", ""});
    // Drops the reference taken in fitInThread.
    g_object_unref(req);
}

void fitInThread(WebKitURISchemeRequest* req, SessionPicture picture, FitBox box, std::string toolFolder) {
    // The extra reference keeps the request alive while the worker runs.
    GTask* task = g_task_new(nullptr, nullptr, answerFitted, g_object_ref(req));
    g_task_set_task_data(task, new FitJob{std::move(picture), box, std::move(toolFolder), std::nullopt},
                         [](gpointer p) { delete static_cast<FitJob*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<FitJob*>(data);
        job->fitted = decodeFitted(job->picture, job->box, job->toolFolder);
        // Only marks the task as done; answerFitted looks at job->fitted, not at this value.
        g_task_return_boolean(t, TRUE);
    });
    // The running task holds its own reference, and frees the job when it is finalized.
    g_object_unref(task);
}

std::string queryOf(const char* uri) {
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const char* query = u ? g_uri_get_query(u) : nullptr;
    // Copied before the unref, because the text belongs to `u`. An address that doesn't parse or
    // has no query gives "".
    std::string out = query ? query : "";
    if (u) g_uri_unref(u);
    return out;
}

void onSchemeRequest(WebKitURISchemeRequest* req, gpointer data) {
    const auto* origin = static_cast<const PageOrigin*>(data);
    if (!isAppUri(webkit_uri_scheme_request_get_uri(req)))
        return finishWithBytes(req, AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"});
    const char* raw = webkit_uri_scheme_request_get_path(req);
    // "/a%20b.png" becomes "/a b.png". A malformed escape gives null, and the path is then taken
    // as empty.
    char* path = g_uri_unescape_string(raw ? raw : "/", nullptr);
    const std::string asked = path ? path : "";
    g_free(path);
    // The same rule as for the bridge: only a view showing our own page.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    if (origin->isPicture && origin->isPicture(asked) && view && isAppUri(webkit_web_view_get_uri(view))) {
        auto picture = origin->openPicture(asked);
        // queryOf leaves off the "?", so it is put back for fitBoxOf.
        const auto box = fitBoxOf("?" + queryOf(webkit_uri_scheme_request_get_uri(req)));
        // With a box the picture is fitted, without one the file is sent whole; a picture that
        // didn't open is a 404 either way.
        if (picture && box) return fitInThread(req, std::move(*picture), *box, origin->toolFolder);
        if (picture) return finishWithPicture(req, *picture);
        return finishWithBytes(req, AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"});
    }
    finishWithBytes(req, serveAsset(origin->page, asked));
}

// TRUE tells WebKit that the decision has been made here; the other kinds, such as responses,
// return FALSE and get WebKit's default.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (isAppUri(uri))
                webkit_policy_decision_use(d);
            else
                webkit_policy_decision_ignore(d);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(d); return TRUE;
        default: return FALSE;
    }
}

}  // namespace

bool isAppUri(const char* uri) {
    if (!uri) return false;
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!u) return false;
    const char* scheme = g_uri_get_scheme(u);
    const char* host = g_uri_get_host(u);
    const bool ours = scheme && host && g_ascii_strcasecmp(scheme, kGtkPageScheme) == 0 &&
                      g_ascii_strcasecmp(host, kGtkPageHost) == 0 && g_uri_get_port(u) == -1 &&
                      g_uri_get_userinfo(u) == nullptr;
    g_uri_unref(u);
    return ours;
}

// The cast only fits the C callback's pointer type; onSchemeRequest reads it as const again. With
// no destroy notify, the origin stays the caller's to free.
void registerPageScheme(WebKitWebContext* context, const PageOrigin* origin) {
    webkit_web_context_register_uri_scheme(context, kGtkPageScheme, onSchemeRequest, const_cast<PageOrigin*>(origin),
                                           nullptr);
}

void keepOnAppOrigin(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
}

}  // namespace glimsor
