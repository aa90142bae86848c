// The effects' trace lines reach the sink the engine sets, and only then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CImageEffect.h"
#include "EffectTrace.h"
#include "Fixtures.h"

namespace {
std::vector<std::string> *g_lines = nullptr;
void Collect(const char *line) { g_lines->push_back(line); }
} // namespace

TEST(EffectsTrace, FailureLinesGoToTheSink)
{
    std::vector<std::string> lines;
    g_lines = &lines;
    effects::SetTraceSink(&Collect);
    CImageEffect fx;
    EXPECT_EQ(fx.Rotate90(2, 2, 8, nullptr), 20);
    SrcImgInfo info = Describe(8, 2, 1, 2);
    const int tooBright[4] = {101, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
    Bytes img {1, 2};
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 2, &info, tooBright, zero), 4);
    effects::SetTraceSink(nullptr);
    EXPECT_EQ(fx.Rotate270(2, 2, 8, nullptr), 20); // after the sink is cleared: nothing
    g_lines = nullptr;

    auto has = [&](const std::string &text) {
        for (const auto &l : lines)
            if (l == text)
                return true;
        return false;
    };
    EXPECT_TRUE(has("CImageEffect::Rotate90(): start with height=2, width=2, depth=8\n"));
    EXPECT_TRUE(has("CImageEffect::Rotate90(): buf is NULL\n"));
    EXPECT_TRUE(has("CImageEffect::DoBrightAndContrast(Bright:All=101 ,R=0, G=0, B=0 )\n"));
    EXPECT_TRUE(has("<--CImageEffect::DoBrightAndContrast() with ERROR_ParameterInvalid\n"));
    EXPECT_FALSE(has("CImageEffect::Rotate270(): buf is NULL\n"));
}
