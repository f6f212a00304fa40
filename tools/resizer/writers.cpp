/*
 * Writes a picture as PPM or PNG, or raw bytes, to a path. Each writer opens the file with create,
 * writes, and ends in finish, which turns stream errors into a failure and removes the file.
 * Writes to the stream go unchecked on the way, because its error flag keeps them until finish
 * looks. PNG errors leave libpng by longjmp, with their text kept in the encoder.
 */
#include "writers.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include <png.h>

namespace resizer {
namespace {

struct File {
    std::FILE* file = nullptr;
    File() = default;
    // The source is left null, so only one File closes the handle as it moves out through Result.
    File(File&& other) noexcept : file(std::exchange(other.file, nullptr)) {}
    File& operator=(File&&) = delete;
    ~File() {
        if (file) std::fclose(file);
    }
};

// The path is the caller's to name: it may be a work file the user never sees.
Failure systemFailure(const std::string& what, int error) {
    return "cannot write " + what + ": " + std::strerror(error);
}

// Closes the file (reporting what the close reports), and removes the path
// when anything went wrong on the way.
Result<void> finish(File& out, const std::string& path, const std::string& what, Failure failure) {
    // The flag has to be read before fclose, which ends the stream. It doesn't say which error it
    // was, so EIO stands in.
    int error = std::ferror(out.file) ? EIO : 0;
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    // An errno of 0 still counts as EIO, or the failure would pass for success.
    if (std::fclose(out.file) != 0 && error == 0) error = errno ? errno : EIO;
    // Without this the destructor would close the handle a second time.
    out.file = nullptr;
    if (failure.empty() && error == 0) return {};
    std::remove(path.c_str());
    // The encoder's own message wins over the stream's error.
    return std::unexpected(failure.empty() ? systemFailure(what, error) : failure);
}

Result<File> create(const std::string& path, const std::string& what) {
    File out;
    // "wb" empties a file already at the path, so its old content is lost even if the writing
    // fails later.
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) return std::unexpected(systemFailure(what, errno));
    return out;
}

struct PngEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
    ~PngEncoder() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng must not get control back after an error, hence the jump into encode. The text is copied
// first and cut to 199 characters.
[[noreturn]] void stop(png_structp png, png_const_charp text) {
    auto* encoder = static_cast<PngEncoder*>(png_get_error_ptr(png));
    std::snprintf(encoder->message, sizeof encoder->message, "%s", text);
    png_longjmp(png, 1);
}

void ignore(png_structp, png_const_charp) {}

// Everything with a destructor lives in the caller: a longjmp out of libpng
// lands here and must skip none.
bool encode(PngEncoder& encoder, std::FILE* file, const Picture& picture, int dpi, bool quick,
            std::vector<png_bytep>& rows) {
    png_structp png = encoder.png;
    png_infop info = encoder.info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8,
                 picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0) {
        // Pixels a metre, to the nearest: 300 dpi is 11811.
        const png_uint_32 perMetre = static_cast<png_uint_32>((dpi * 10000LL + 127) / 254);
        png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    if (quick) png_set_compression_level(png, 1);  // a preview is read once, from a local file
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Result<void> writePpm(const std::string& path, const Picture& picture) {
    auto out = create(path, "the picture");
    if (!out) return std::unexpected(out.error());
    // Three bytes a pixel must follow this header, so the picture has to have 3 channels: 100 by
    // 50 means 15000 bytes.
    std::fprintf(out->file, "P6\n%d %d\n255\n", picture.width, picture.height);
    std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), out->file);
    return finish(*out, path, "the picture", {});
}

Result<void> writePng(const std::string& path, const Picture& picture, int dpi, bool quick) {
    // Built here and not in encode, where a longjmp would skip the vector's destructor.
    std::vector<png_bytep> rows(picture.height);
    for (int y = 0; y < picture.height; ++y)
        rows[y] = const_cast<png_bytep>(picture.pixels.data() + picture.rowBytes() * y);
    auto out = create(path, "the picture");
    if (!out) return std::unexpected(out.error());
    PngEncoder encoder;
    encoder.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, stop, ignore);
    if (encoder.png) encoder.info = png_create_info_struct(encoder.png);
    Failure failure;
    if (!encoder.info)
        failure = "not enough memory";
    else if (!encode(encoder, out->file, picture, dpi, quick, rows))
        failure = std::string("cannot write the picture: ") + encoder.message;
    return finish(*out, path, "the picture", failure);
}

Result<void> writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    auto out = create(path, "the colour profile");
    if (!out) return std::unexpected(out.error());
    std::fwrite(bytes.data(), 1, bytes.size(), out->file);
    return finish(*out, path, "the colour profile", {});
}

}  // namespace resizer
