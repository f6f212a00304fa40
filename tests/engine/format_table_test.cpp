// The format table's command lines: what each tool is run with. The engine
// runs exactly these (PipelineStandIn.ExactArgumentLists), and the bench and
// the Windows tool comparison read them through print_tool_lines.
#include <gtest/gtest.h>

#include <string>

#include "engine/compressor.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/table.hpp"
#include "engine/paths.hpp"

using namespace glimsor;

namespace {

std::string linesFor(CompressFormat format, const std::string& ext) {
    CompressOptions o = DefaultOptions();
    o.Format = format;
    std::string out;
    for (const ToolRun& run : encoderFor(o, ext)->runs(o, ext, {"IN", "OUT"})) {
        std::string program = run.program;
        // The tools' file names carry the system's program suffix.
        program.resize(program.size() - std::string(GLIMSOR_PROGRAM_SUFFIX).size());
        out += program;
        for (const std::string& a : run.args) out += " " + a;
        if (run.kind == ToolRun::Kind::Stdout) out += " >OUT";
        if (run.kind == ToolRun::Kind::Optional) out += " (optional)";
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(FormatTable, CommandLines) {
    const struct {
        CompressFormat format;
        const char* ext;
        const char* lines;
    } cases[] = {
        {CompressFormat::Original, ".jpg",
         "cjpeg-mod -optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3 IN >OUT\n"},
        {CompressFormat::Original, ".jpeg",
         "cjpeg-mod -optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3 IN >OUT\n"},
        {CompressFormat::Original, ".png",
         "pngquant-mod IN --output=OUT --quality=10-98 -f --strip\n"
         "advpng -z -3 OUT (optional)\n"
         "advdef -z -4 OUT (optional)\n"},
        {CompressFormat::Original, ".gif", "gifsicle -O5 --lossy=30 -o OUT IN\n"},
        {CompressFormat::WebpLossless, ".jpg", "cwebp -lossless -z 9 -metadata icc IN -o OUT\n"},
        {CompressFormat::WebpLossless, ".png", "cwebp -lossless -z 9 -metadata icc IN -o OUT\n"},
        {CompressFormat::WebpLossless, ".gif", "gif2webp -q 100 IN -o OUT\n"},
        {CompressFormat::WebpLossy, ".jpeg", "cwebp -q 80 -metadata icc IN -o OUT\n"},
        {CompressFormat::WebpLossy, ".gif", "gif2webp -lossy -q 80 IN -o OUT\n"},
        // A HEIC photo is decoded first, then encoded by the line its target gets.
        {CompressFormat::Original, ".heic",
         "heif-decode --alpha-png=heif-alpha.png --icc=heif.icc --exif=heif.exif --xmp=heif.xmp IN heif.ppm\n"
         "cjpeg-mod -optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3 heif.ppm >OUT\n"},
        {CompressFormat::WebpLossy, ".hif", "heif-decode IN heif.png\ncwebp -q 80 -metadata icc heif.png -o OUT\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(linesFor(c.format, c.ext), c.lines) << c.ext;
}

TEST(FormatTable, ImagesAndResultNames) {
    EXPECT_EQ(std::vector<std::string_view>(kImageExtensions.begin(), kImageExtensions.end()),
              (std::vector<std::string_view>{".jpg", ".jpeg", ".png", ".gif", ".heic", ".heif", ".hif"}));
    EXPECT_EQ(encoderFor(DefaultOptions(), ".bmp"), nullptr);
    CompressOptions webp = DefaultOptions();
    webp.Format = CompressFormat::WebpLossy;
    CompressOptions jpeg = DefaultOptions();
    jpeg.Format = CompressFormat::Jpeg;
    for (std::string_view ext : kImageExtensions) {
        const std::string e(ext);
        if (isConvertedOnly(e)) {
            // Its own encoder makes the WebP and the JPEG too: cwebp cannot read it.
            EXPECT_EQ(encoderFor(webp, e), inputFormat(e)) << ext;
            EXPECT_EQ(encoderFor(jpeg, e), inputFormat(e)) << ext;
            continue;
        }
        EXPECT_EQ(encoderFor(DefaultOptions(), e), inputFormat(e)) << ext;
        EXPECT_STREQ(encoderFor(webp, e)->outputExtension, ".webp") << ext;
        // A JPEG asked to become JPEG is compressed as itself.
        EXPECT_EQ(encoderFor(jpeg, e), inputFormat(".jpg")) << ext;
    }
    EXPECT_EQ(encoderFor(webp, ".webp"), nullptr);
    // The result's name: a conversion's gets the new extension, an input's own format keeps its name.
    const struct {
        CompressFormat format;
        const char* in;
        const char* out;
    } names[] = {
        {CompressFormat::Original, "/p/a.JPEG", "a.JPEG"}, {CompressFormat::Jpeg, "/p/a.JPEG", "a.JPEG"},
        {CompressFormat::Jpeg, "/p/shot.png", "shot.jpg"}, {CompressFormat::Jpeg, "/p/anim.GIF", "anim.jpg"},
        {CompressFormat::WebpLossy, "/p/a.jpg", "a.webp"}, {CompressFormat::Original, "/p/IMG_1.HEIC", "IMG_1.jpg"},
        {CompressFormat::Jpeg, "/p/b.hif", "b.jpg"},       {CompressFormat::WebpLossless, "/p/c.heif", "c.webp"},
    };
    for (const auto& n : names) {
        CompressOptions o = DefaultOptions();
        o.Format = n.format;
        EXPECT_EQ(baseName(NewCompressor("lib", o).getOutputPath(n.in)), n.out) << n.in;
    }
}
