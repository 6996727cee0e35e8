/*
 * Shrinks blank pictures by repeated halving and checks the size, depth and reuse of the reduced
 * copy, both through a direct call and through the store hook.
 */
#include <gtest/gtest.h>

#include "kernel/document/ImageDef.h"
#include "kernel/document/ImageDefThumbnail.h"
#include "ZImage/ZImage.h"

TEST(ImageDefThumbnail, HalvesUntilOneSideFits)
{
    // Sizes round down: 3000 / 32 is 93.75 and gives 93.
    struct Case { int w, h, bits, tw, th; };
    const Case cases[] = {
        {4000, 3000, 8, 125, 93},  // factor 32
        {300, 200, 8, 150, 100},   // factor 2: the height fits
        {200, 100, 8, 200, 100},   // one side already fits
        {8000, 6000, 8, 250, 187}, // the factor stops at 32
        {300, 200, 16, 150, 100},  // deep pictures give 8-bit thumbnails
    };
    for (const Case& c : cases) {
        ImageDef def;
        ZImage picture(c.w, c.h, ZImage::RGB, c.bits, true);
        def.FitThumbnail(picture);
        ASSERT_NE(def.reduced, nullptr);
        EXPECT_TRUE(def.reducedMade);
        EXPECT_EQ(def.reduced->Width(), c.tw) << c.w;
        EXPECT_EQ(def.reduced->Height(), c.th) << c.w;
        EXPECT_EQ(def.reduced->BitsPerComponent(), 8);
        EXPECT_EQ(def.reduced->Type(), ZImage::RGB);
    }
}

TEST(ImageDefThumbnail, StoreHookMakesItOnce)
{
    ImageDef def;
    ZImage first(300, 200, ZImage::Grey, 8, true);
    ImageDefStoreThumbnail(&def, &first);
    ASSERT_TRUE(def.reducedMade);
    const ZImage* made = def.reduced;
    // This picture would also shrink to 150 x 100, by a factor of 4, so the unchanged pointer is
    // what shows that the first copy was kept.
    ZImage second(600, 400, ZImage::Grey, 8, true);
    ImageDefStoreThumbnail(&def, &second);
    EXPECT_EQ(def.reduced, made);
    EXPECT_EQ(def.reduced->Width(), 150);
}
