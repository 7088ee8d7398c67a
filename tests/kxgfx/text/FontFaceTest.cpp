// The drawing kit's process-wide font faces, one per file and face index while anyone holds it.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "FontFiles.h"
#include "kxgfx/text/Typeface.h"
#include "kxgfx/text/face/FontFace.h"

namespace kxgfx {
namespace {

using test::kDejaVu;
using test::kDejaVuMono;

TEST(FontFaceTest, AFaceIsOpenedOnceWhileHeldAndClosedAfter) {
    if (!std::filesystem::exists(kDejaVu) || !std::filesystem::exists(kDejaVuMono))
        GTEST_SKIP() << "fonts-dejavu is needed";
    const size_t before = FontFace::CountOpen();
    FontFacePtr first = FontFace::Open(kDejaVu, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(FontFace::Open(kDejaVu, 0), first);
    EXPECT_EQ(FontFace::CountOpen(), before + 1);
    FontFacePtr other = FontFace::Open(kDejaVuMono, 0);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);

    // The drawing kit's typeface of the file draws from the same face.
    TypefacePtr typeface = Typeface::MakeFromFile(kDejaVu, 0);
    ASSERT_TRUE(typeface);
    ASSERT_TRUE(typeface->outline(typeface->glyphForChar('H')));
    EXPECT_EQ(FontFace::CountOpen(), before + 2);

    typeface.reset();
    first.reset();
    other.reset();
    EXPECT_EQ(FontFace::CountOpen(), before) << "no one holds the faces: they are closed";
    EXPECT_TRUE(FontFace::Open(kDejaVu, 0)) << "and opened again when asked";
}

TEST(FontFaceTest, WhatCannotBeOpenedIsNull) {
    EXPECT_FALSE(FontFace::Open("/nonexistent/font.ttf", 0));
    EXPECT_FALSE(FontFace::Open("", 0));
    EXPECT_FALSE(FontFace::FromBytes(nullptr, 0));
    EXPECT_FALSE(FontFace::FromBytes(
        std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3}), 0));
    if (!std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "fonts-dejavu is needed";
    EXPECT_FALSE(FontFace::Open(kDejaVu, 7)) << "a face the file does not have";
    EXPECT_FALSE(FontFace::Open(kDejaVu, -1));
}

// Faces from bytes belong to their typeface alone; shaping positions are 64 per font unit, so
// the kit's own figures (font units) come out exact.
TEST(FontFaceTest, FacesFromBytesAreNotSharedAndShapeAtSixtyFourPerUnit) {
    if (!std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "fonts-dejavu is needed";
    auto bytes = std::make_shared<const std::vector<uint8_t>>(test::ReadAll(kDejaVu));
    FontFacePtr a = FontFace::FromBytes(bytes, 0);
    FontFacePtr b = FontFace::FromBytes(bytes, 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    test::Sfnt sfnt;
    ASSERT_TRUE(sfnt.load(kDejaVu));
    TypefacePtr typeface = Typeface::MakeFromFile(kDejaVu, 0);
    ASSERT_TRUE(typeface);
    const uint16_t h = typeface->glyphForChar('H');
    EXPECT_EQ(typeface->advance(h), sfnt.advance(h));
    const auto shaped = typeface->shape("H", 1);
    ASSERT_EQ(shaped.size(), 1u);
    EXPECT_EQ(shaped[0].advance, float(sfnt.advance(h)));
}

// Outlines of one face loaded from many threads at once through typefaces that share it.
TEST(FontFaceTest, TypefacesSharingAFaceLoadOutlinesFromManyThreads) {
    if (!std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "fonts-dejavu is needed";
    std::vector<TypefacePtr> typefaces;
    for (int i = 0; i < 4; ++i)
        typefaces.push_back(Typeface::MakeFromFile(kDejaVu, 0));
    std::vector<std::vector<size_t>> verbs(typefaces.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < typefaces.size(); ++t) {
        threads.emplace_back([&, t] {
            for (uint16_t g = 1; g < 300; ++g) {
                auto outline = typefaces[t]->outline(g);
                verbs[t].push_back(outline ? outline->verbs.size() : 0);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 1; t < verbs.size(); ++t)
        EXPECT_EQ(verbs[t], verbs[0]);
}

}  // namespace
}  // namespace kxgfx
