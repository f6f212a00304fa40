/* Writes a photo-like PPM to standard output: smooth colour fields, a few hard
 * edges and grain of the given strength, so that a JPEG of it behaves as a
 * camera's does under quality changes. Used by target-size.sh.
 *   synthetic-photo WIDTH HEIGHT SEED GRAIN */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned lcg(unsigned* s) { return *s = *s * 1664525u + 1013904223u; }

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int w = atoi(argv[1]), h = atoi(argv[2]);
    unsigned seed = (unsigned)atoi(argv[3]);
    const double grain = atof(argv[4]);
    double f[3][4];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) f[c][k] = 1.0 + (lcg(&seed) % 1000) / 150.0;
    unsigned char* row = malloc((size_t)w * 3);
    printf("P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y) {
        const double v = (double)y / h;
        for (int x = 0; x < w; ++x) {
            const double u = (double)x / w;
            const int edge = (u + 0.3 * sin(v * 7.0)) > 0.55 ? 40 : 0;
            for (int c = 0; c < 3; ++c) {
                double p = 128 + 60 * sin(u * f[c][0] + v * f[c][1]) + 40 * cos(u * f[c][2] * 3 - v * f[c][3] * 2);
                p += edge - 20 + grain * ((double)(lcg(&seed) >> 24) - 127.5) / 32.0;
                row[x * 3 + c] = (unsigned char)(p < 0 ? 0 : p > 255 ? 255 : p);
            }
        }
        fwrite(row, 3, (size_t)w, stdout);
    }
    free(row);
    return 0;
}
