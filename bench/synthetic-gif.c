/* Writes an animated GIF of FRAMES frames to PATH: the smooth fields and grain
 * of synthetic-photo.c, moving a little each frame, in a fixed 3-3-2 palette,
 * so that a GIF's size answers lossiness, colours and scale as an animation's
 * does. Used by target-size.sh.
 *   synthetic-gif PATH WIDTH HEIGHT FRAMES SEED */
#include <gif_lib.h>
#include <math.h>
#include <stdlib.h>

static unsigned lcg(unsigned* s) { return *s = *s * 1664525u + 1013904223u; }

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const int w = atoi(argv[2]), h = atoi(argv[3]), frames = atoi(argv[4]);
    unsigned seed = (unsigned)atoi(argv[5]);
    int err = 0;
    GifFileType* gif = EGifOpenFileName(argv[1], 0, &err);
    if (!gif) return 1;
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = (GifColorType){(GifByteType)((i >> 5) * 255 / 7), (GifByteType)(((i >> 2) & 7) * 255 / 7),
                                    (GifByteType)((i & 3) * 255 / 3)};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, 1);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    unsigned char loop[] = {1, 0, 0};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    double f[3][2];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k) f[c][k] = 1.0 + (lcg(&seed) % 1000) / 150.0;
    GifPixelType* line = malloc((size_t)w);
    for (int n = 0; n < frames; ++n) {
        unsigned char gce[] = {0, 8, 0, 0};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(gif, 0, 0, w, h, 0, NULL);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double u = (double)x / w + n * 0.02, v = (double)y / h;
                int q[3];
                for (int c = 0; c < 3; ++c) {
                    double p = 128 + 90 * sin(u * f[c][0] * 3 + v * f[c][1] * 2);
                    p += ((double)(lcg(&seed) >> 24) - 127.5) / 16.0;
                    q[c] = p < 0 ? 0 : p > 255 ? 255 : (int)p;
                }
                line[x] = (GifPixelType)((q[0] >> 5) << 5 | (q[1] >> 5) << 2 | q[2] >> 6);
            }
            EGifPutLine(gif, line, w);
        }
    }
    free(line);
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &err) == GIF_OK ? 0 : 1;
}
