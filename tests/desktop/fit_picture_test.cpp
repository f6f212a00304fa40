// The box a preview request asks for, and when a preview is worth making.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "desktop/fit_picture.hpp"

using namespace glimsor;

TEST(FitPicture, TheBoxARequestAsksForAndWhenAPreviewIsWorthIt) {
    const std::pair<const char*, std::optional<std::pair<int, int>>> cases[] = {
        {"/session-image/x/original?fit=1280x800", std::pair{1280, 800}},
        {"/session-image/x/result?fit=1x16384#a", std::pair{1, 16384}},
        {"/session-image/x/original", std::nullopt},
        {"/session-image/x/original?fit=", std::nullopt},
        {"/session-image/x/original?fit=0x800", std::nullopt},
        {"/session-image/x/original?fit=1280x16385", std::nullopt},
        {"/session-image/x/original?fit=+1280x800", std::nullopt},
        {"/session-image/x/original?fit=1280x800x2", std::nullopt},
        {"/session-image/x/original?other=1&fit=1280x800", std::nullopt},
    };
    for (const auto& [path, box] : cases) {
        const auto got = fitBoxOf(path);
        EXPECT_EQ(got.has_value(), box.has_value()) << path;
        if (got && box) {
            EXPECT_EQ(std::pair(got->width, got->height), *box) << path;
        }
    }
    EXPECT_TRUE(worthAPreview(9000, 5600, {1280, 800}));
    EXPECT_TRUE(worthAPreview(5120, 3200, {1280, 800}));
    EXPECT_FALSE(worthAPreview(4000, 3000, {1280, 800}));
}
