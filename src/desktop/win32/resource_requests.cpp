#include "desktop/win32/resource_requests.hpp"

#include <shlwapi.h>

#include <string>

#include "desktop/win32/com_handler.hpp"
#include "desktop/win32/file_stream.hpp"
#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

const AssetResponse kNotFound{404, "text/plain; charset=utf-8", "404 Not Found"};

std::string takeUri(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return {};
    LPWSTR raw = nullptr;
    if (FAILED(request->get_Uri(&raw)) || !raw) return {};
    std::string uri = toUtf8(raw);
    CoTaskMemFree(raw);
    return uri;
}

void respond(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env, int status,
             const std::string& contentType, IStream* body) {
    const std::wstring headers = toWide("Content-Type: " + contentType + "\r\nCache-Control: no-store");
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (env && SUCCEEDED(env->CreateWebResourceResponse(body, status, status == 200 ? L"OK" : L"Not Found",
                                                        headers.c_str(), response.put())))
        args->put_Response(response.get());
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
    auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    auto environment = ComPtr<ICoreWebView2Environment>::share(env);
    setup.openPicture(path, [held, environment, deferral, live = std::move(live)](std::optional<SessionPicture> p) {
        if (live && !live()) return;  // the view is gone; so is the request
        if (p) {
            const std::string type = p->contentType;
            const int64_t size = p->size;
            ComPtr<IStream> body = streamOverFile(std::move(p->file), size);
            respond(held.get(), environment.get(), 200, type, body.get());
        } else {
            respondFromMemory(held.get(), environment.get(), kNotFound);
        }
        deferral->Complete();
    });
}

}  // namespace glimsor::win
