/*
 * Presents an open file as a read-only COM stream that can be called from any thread. Each stream
 * keeps its own position under a mutex and reads at explicit offsets, so clones can share one File
 * without disturbing each other. The size is fixed at creation and bounds every read. Lifetime is
 * by reference count: a new stream starts with one reference, which streamOverFile and Clone pass
 * to their caller.
 */
#include "desktop/win32/file_stream.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/files.hpp"

namespace glimsor::win {

namespace {

class FileStream final : public IStream {
public:
    // The marshaler is created with this stream as its outer object, so its IMarshal shares the
    // stream's identity and reference count. `marshaler_` holds the inner IUnknown, which keeps
    // the two from holding each other alive.
    FileStream(std::shared_ptr<File> file, int64_t size, int64_t position)
        : file_(std::move(file)), size_(size), position_(position) {
        // Calls from any apartment come straight in: the stream guards itself.
        CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), marshaler_.put());
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
            IsEqualIID(riid, IID_IStream) || IsEqualIID(riid, IID_IAgileObject)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        // If the marshaler could not be created, the stream still works but does not offer
        // IMarshal.
        if (IsEqualIID(riid, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(riid, out);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local, as the object may be gone once another thread releases
        // it.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Fills as much as it can and reports a short read as S_FALSE, not as an error. With size 10
    // and position 6, a request for 8 bytes gives 4 and S_FALSE; the next one gives 0.
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG want, ULONG* got) override {
        if (!data) return STG_E_INVALIDPOINTER;
        // Held for the whole call, so the bytes of one read are consecutive even when several
        // threads read.
        std::lock_guard lock(mu_);
        ULONG done = 0;
        while (done < want && position_ < size_) {
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(want - done, size_ - position_));
            auto n = readAt(*file_, position_, static_cast<char*>(data) + done, chunk);
            if (!n) {
                // Bytes read before the failure are still reported, and the position has already
                // moved past them.
                if (got) *got = done;
                return STG_E_READFAULT;
            }
            if (*n == 0) break;  // the file got shorter
            done += static_cast<ULONG>(*n);
            position_ += static_cast<int64_t>(*n);
        }
        if (got) *got = done;
        return done == want ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        std::lock_guard lock(mu_);
        int64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = position_; break;
            case STREAM_SEEK_END: base = size_; break;
            default: return STG_E_INVALIDFUNCTION;
        }
        // `move` is signed: from the end of a 100-byte stream, -10 leads to 90. A place before the
        // start is refused and the position stays; one past the end is accepted, and reads there
        // give nothing.
        const int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        position_ = to;
        if (now) now->QuadPart = static_cast<ULONGLONG>(to);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    // Takes no lock itself: Read locks `mu_`, which is not recursive, and the target's Write runs
    // with it free.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (!to) return STG_E_INVALIDPOINTER;
        char buf[64 * 1024];
        ULONGLONG left = count.QuadPart, in = 0, out = 0;
        HRESULT hr = S_OK;
        while (left > 0) {
            ULONG got = 0;
            hr = Read(buf, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buf)), &got);
            // Ends the copy at the end of the stream, so a caller may pass a huge count to mean
            // everything that is left.
            if (FAILED(hr) || got == 0) break;
            in += got;
            ULONG put = 0;
            hr = to->Write(buf, got, &put);
            out += put;
            if (FAILED(hr)) break;
            left -= got;
        }
        if (read) read->QuadPart = in;
        if (written) written->QuadPart = out;
        // A short last read leaves S_FALSE in `hr`; running out of data is still a success for a
        // copy.
        return FAILED(hr) ? hr : S_OK;
    }
    // Nothing is ever written, so there is nothing to commit or to take back.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // The name stays null whatever the flag asks, so the caller has no string to free. `size_`
    // never changes, so no lock is needed.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = static_cast<ULONGLONG>(size_);
        st->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        // Guards the read of `position_`: the clone starts where this stream stands and moves on
        // independently.
        std::lock_guard lock(mu_);
        *out = new FileStream(file_, size_, position_);
        return S_OK;
    }

private:
    // Private, so that a stream cannot live on the stack or be deleted from outside; Release is
    // the way it ends.
    ~FileStream() = default;

    std::atomic<ULONG> refs_{1};
    std::shared_ptr<File> file_;  // shared with clones: each reads at its own position
    const int64_t size_;
    std::mutex mu_;  // guards position_
    int64_t position_;
    ComPtr<IUnknown> marshaler_;
};

}  // namespace

ComPtr<IStream> streamOverFile(File file, int64_t size) {
    // adopt takes over the initial reference; share would add a second one and the stream would
    // never be freed.
    return ComPtr<IStream>::adopt(new FileStream(std::make_shared<File>(std::move(file)), size, 0));
}

}  // namespace glimsor::win
