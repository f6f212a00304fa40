// JPEG through the encoder's own libjpeg, one scanline at a time.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "readers.hpp"

namespace resizer {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void stop(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->manager.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// A warning means damaged data that libjpeg would paint over with grey: a
// picture made from it is not the photo, so it is an error here.
void warnOrTrace(j_common_ptr info, int level) {
    if (level < 0) stop(info);
}

struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegDecoder() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = stop;
        errors.manager.emit_message = warnOrTrace;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

// The profile's APP2 markers in order: "ICC_PROFILE\0", its number, their
// count, then that part. A broken set counts as none.
std::vector<unsigned char> iccProfile(jpeg_decompress_struct& info) {
    constexpr unsigned kHead = 14;
    std::vector<const jpeg_marker_struct*> parts;
    for (auto* m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < kHead) continue;
        if (std::string(reinterpret_cast<const char*>(m->data), 12) != std::string("ICC_PROFILE\0", 12)) continue;
        const unsigned number = m->data[12], count = m->data[13];
        if (count == 0 || number == 0 || number > count) return {};
        if (parts.empty()) parts.assign(count, nullptr);
        if (parts.size() != count || parts[number - 1]) return {};
        parts[number - 1] = m;
    }
    std::vector<unsigned char> profile;
    for (const auto* m : parts) {
        if (!m) return {};
        profile.insert(profile.end(), m->data + kHead, m->data + m->data_length);
    }
    return profile;
}

// The smallest n/8 at which the stored picture still covers what fitting it
// upright into the draft's box gives; 8/8 where nothing is made smaller.
unsigned draftEighths(const jpeg_decompress_struct& info, int orientation, const Target& draft) {
    const bool sideways = orientation >= 5;
    const int wide = static_cast<int>(sideways ? info.image_height : info.image_width);
    const int high = static_cast<int>(sideways ? info.image_width : info.image_height);
    const Plan plan = planScale(wide, high, Target{Fitting::fit, draft.width, draft.height, false});
    const long long needWide = sideways ? plan.height : plan.width;
    const long long needHigh = sideways ? plan.width : plan.height;
    for (unsigned n = 1; n < 8; ++n)  // libjpeg rounds a scaled side up
        if ((info.image_width * n + 7) / 8 >= needWide && (info.image_height * n + 7) / 8 >= needHigh) return n;
    return 8;
}

bool everyComponentHasItsDc(const jpeg_decompress_struct& info) {
    for (int c = 0; c < info.num_components; ++c)
        if (info.coef_bits[c][0] < 0) return false;
    return true;
}

// Buffered-image mode: the scans are read only until every component has its
// DC coefficients, and the picture is drawn from what they hold.
void startAfterFirstScans(jpeg_decompress_struct& info) {
    info.buffered_image = TRUE;
    jpeg_start_decompress(&info);
    for (;;) {
        const int got = jpeg_consume_input(&info);
        if (got == JPEG_REACHED_EOI || (got == JPEG_SCAN_COMPLETED && everyComponentHasItsDc(info))) break;
    }
    jpeg_start_output(&info, info.input_scan_number);
}

// Only the rows of every `bands`th band: libjpeg skips the others without
// drawing them, and the picture holds no more than those rows.
void readBands(jpeg_decompress_struct& info, int bands, Picture& out) {
    const int height = static_cast<int>(info.output_height), every = kBandRows * bands;
    out.width = static_cast<int>(info.output_width);
    out.channels = 3;
    out.height = 0;
    for (int y = 0; y < height; y += every) out.height += std::min(kBandRows, height - y);
    out.pixels.assign(out.rowBytes() * out.height, 0);
    int kept = 0;
    while (static_cast<int>(info.output_scanline) < height) {
        const int y = static_cast<int>(info.output_scanline);
        if (y % every < kBandRows) {
            JSAMPROW rows[1] = {out.row(kept++)};
            jpeg_read_scanlines(&info, rows, 1);
        } else {
            jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(std::min(height, (y / every + 1) * every) - y));
        }
    }
}

// Everything with a destructor lives in the caller: a longjmp out of libjpeg
// lands here and must skip none.
bool decode(JpegDecoder& jpeg, std::FILE* file, int orientation, const Target* draft, int bands, Picture& out,
            std::vector<unsigned char>& row, Failure& failure) {
    auto& info = jpeg.info;
    if (setjmp(jpeg.errors.jump)) {
        failure = std::string("JPEG: ") + jpeg.errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        failure = "JPEG: CMYK pictures are not supported";
        return false;
    }
    info.out_color_space = JCS_RGB;
    if (draft) {
        info.scale_num = draftEighths(info, orientation, *draft);
        info.scale_denom = 8;
        // At 1/8 only the DC coefficient of each block is used: estimating the
        // others from the neighbours' would be thrown away.
        if (info.scale_num == 1) info.do_block_smoothing = FALSE;
    }
    jpeg_calc_output_dimensions(&info);
    if (!fitsInMemory(info.output_width, info.output_height, 3)) {
        failure = "JPEG: the picture is too large";
        return false;
    }
    const bool firstScansOnly = draft && info.progressive_mode;
    if (firstScansOnly)
        startAfterFirstScans(info);
    else
        jpeg_start_decompress(&info);
    if (bands > 0) {
        readBands(info, bands, out);
    } else {
        UprightCanvas canvas(out, info.output_width, info.output_height, 3, orientation);
        row.resize(static_cast<std::size_t>(info.output_width) * 3);
        while (info.output_scanline < info.output_height) {
            const int y = info.output_scanline;
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            canvas.putRow(y, row.data());
        }
    }
    out.icc = iccProfile(info);
    // Finishing would read the scans left; the decoder's end lets them be.
    if (!firstScansOnly) jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

Result<Picture> readJpeg(std::FILE* file, int orientation, const Target* draft, int bands) {
    JpegDecoder jpeg;
    Picture picture;
    std::vector<unsigned char> row;
    Failure failure;
    if (!decode(jpeg, file, orientation, draft, bands, picture, row, failure)) return std::unexpected(failure);
    return picture;
}

}  // namespace resizer
