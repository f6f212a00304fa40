/*
 * Answers the web view's requests either at once from memory or, for pictures, later through a
 * deferral. The URI picks the route: one outside the app's origin gets a 404, a path that is not a
 * picture goes to the asset lookup, and a picture goes to the setup's opener. Its callback then
 * sets the response and completes the deferral, in that order.
 */
#include "desktop/win32/resource_requests.hpp"

#include <shlwapi.h>

#include <string>

#include "desktop/win32/com_handler.hpp"
#include "desktop/win32/file_stream.hpp"
#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

const AssetResponse kNotFound{404, "text/plain; charset=utf-8", "404 Not Found"};

// Returns an empty string when the request or its URI cannot be had; the caller then answers 404.
std::string takeUri(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return {};
    LPWSTR raw = nullptr;
    if (FAILED(request->get_Uri(&raw)) || !raw) return {};
    std::string uri = toUtf8(raw);
    // The getter hands over memory that the caller must free, so it goes once the UTF-8 copy is
    // made.
    CoTaskMemFree(raw);
    return uri;
}

// `moreHeaders` is appended straight after "no-store", so it must begin with its own "\r\n". If no
// response can be created, none is set.
void respond(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env, int status,
             const std::string& contentType, IStream* body, const std::string& moreHeaders = {}) {
    const std::wstring headers = toWide("Content-Type: " + contentType + "\r\nCache-Control: no-store" + moreHeaders);
    const wchar_t* reason = status == 200 ? L"OK" : status == 204 ? L"No Content" : L"Not Found";
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (env && SUCCEEDED(env->CreateWebResourceResponse(body, status, reason, headers.c_str(), response.put())))
        args->put_Response(response.get());
}

void respondWithPreview(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env,
                        const FitPicture& preview) {
    // SHCreateMemStream copies the bytes, so the stream does not depend on `preview` afterwards.
    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(preview.png.data()), static_cast<UINT>(preview.png.size())));
    respond(args, env, 200, "image/png", body.get(),
            std::string("\r\n") + kFullSizeHeader + ": " + std::to_string(preview.fullWidth) + "x" +
                std::to_string(preview.fullHeight));
}

void respondFromMemory(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env,
                       const AssetResponse& r) {
    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
    respond(args, env, r.status, r.contentType, body.get());
}

}  // namespace

void answerResourceRequest(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env,
                           const WebViewSetup& setup, std::function<bool()> live) {
    const std::string uri = takeUri(args);
    if (!isAppUrl(uri)) return respondFromMemory(args, env, kNotFound);
    const std::string path = appUrlPath(uri);
    if (!setup.isPicture || !setup.isPicture(path) || !setup.openPicture)
        return respondFromMemory(args, env, serveAsset(setup.page, path));

    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return respondFromMemory(args, env, kNotFound);
    // The callback may run after the event handler has returned, so it holds its own references to
    // the arguments and environment.
    auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    auto environment = ComPtr<ICoreWebView2Environment>::share(env);
    // A preview's box travels with the path, as its query.
    const bool preview = fitBoxOf(uri).has_value();
    setup.openPicture(preview ? path + uri.substr(uri.find('?')) : path, [held, environment, deferral, preview,
                                                                          live = std::move(live)](PictureAnswer a) {
        if (live && !live()) return;  // the view is gone; so is the request
        // The order matters: a missing picture is a 404 even for a preview request, and 204 means
        // the picture exists but has no preview.
        if (!a.picture) {
            respondFromMemory(held.get(), environment.get(), kNotFound);
        } else if (a.preview) {
            respondWithPreview(held.get(), environment.get(), *a.preview);
        } else if (preview) {
            respondFromMemory(held.get(), environment.get(), AssetResponse{204, "text/plain; charset=utf-8", ""});
        } else {
            const std::string type = a.picture->contentType;
            const int64_t size = a.picture->size;
            // The open file moves into the stream, which closes it when its last reference goes.
            ComPtr<IStream> body = streamOverFile(std::move(a.picture->file), size);
            respond(held.get(), environment.get(), 200, type, body.get());
        }
        // Comes last, since completing tells WebView2 that the response is ready to take.
        deferral->Complete();
    });
}

}  // namespace glimsor::win
