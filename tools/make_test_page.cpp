// make_test_page WIDTH HEIGHT [PAGES] > page.ppm
//
// Writes PAGES (default 1) P6 test pages of WIDTH x HEIGHT pixels: colour
// ramps, grey steps and a white margin, the kind of content that shows
// colour, halftone and edge faults at a glance.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_test_page WIDTH HEIGHT [PAGES]\n");
        return 2;
    }
    const long width = std::strtol(argv[1], nullptr, 10);
    const long height = std::strtol(argv[2], nullptr, 10);
    const long pages = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (width <= 0 || height <= 0 || pages <= 0 || width > 100000 || height > 100000) {
        std::fprintf(stderr, "make_test_page: bad size\n");
        return 2;
    }
    std::vector<unsigned char> line(static_cast<size_t>(width) * 3);
    for (long page = 0; page < pages; ++page) {
        std::printf("P6\n%ld %ld\n255\n", width, height);
        const long margin = width / 20;
        for (long y = 0; y < height; ++y) {
            for (long x = 0; x < width; ++x) {
                unsigned char* p = &line[static_cast<size_t>(x) * 3];
                if (x < margin || x >= width - margin || y < margin || y >= height - margin) {
                    p[0] = p[1] = p[2] = 255;
                } else if (y < height / 2) {
                    // Hue ramp across, lightness ramp down.
                    long t = (x - margin) * 6 * 255 / (width - 2 * margin > 0 ? width - 2 * margin : 1);
                    long seg = t / 255, f = t % 255;
                    long r = seg == 0 || seg == 5 ? 255 : seg == 1 ? 255 - f : seg == 4 ? f : 0;
                    long g = seg == 0 ? f : seg == 1 || seg == 2 ? 255 : seg == 3 ? 255 - f : 0;
                    long b = seg == 2 ? f : seg == 3 || seg == 4 ? 255 : seg == 5 ? 255 - f : 0;
                    long k = (y - margin) * 255 / (height / 2 - margin > 0 ? height / 2 - margin : 1);
                    p[0] = static_cast<unsigned char>(r + (255 - r) * k / 510);
                    p[1] = static_cast<unsigned char>(g + (255 - g) * k / 510);
                    p[2] = static_cast<unsigned char>(b + (255 - b) * k / 510);
                } else {
                    // Sixteen grey steps.
                    long step = (x - margin) * 16 / (width - 2 * margin > 0 ? width - 2 * margin : 1);
                    p[0] = p[1] = p[2] = static_cast<unsigned char>(step * 17);
                }
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    return 0;
}
