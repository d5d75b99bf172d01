// The three embedded front-panel images: the arrays are the asset files, the
// PNG format the loaders and the drawing code rely on, and the transparency
// and geometry that the painting code is laid out against.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "BinaryData.h"

#include <cmath>

namespace
{
// Width and height describe the whole image in pixels; a strip of several frames counts as one
// image.
struct Asset
{
    const char* fileName;
    const char* data;
    int size;
    int width, height;
};

// Tests pick images by position: 0 is the fascia, 1 the knob cap and 2 the selector, whose three
// square frames lie side by side (3 * 512 = 1536). A changed order would point those tests at
// another picture.
const Asset assets[] = {
    { "kov_hulm_fascia.png", BinaryData::kov_hulm_fascia_png, BinaryData::kov_hulm_fascia_pngSize, 3000, 1740 },
    { "kov_hulm_knob.png", BinaryData::kov_hulm_knob_png, BinaryData::kov_hulm_knob_pngSize, 768, 768 },
    { "kov_hulm_selector.png", BinaryData::kov_hulm_selector_png, BinaryData::kov_hulm_selector_pngSize, 1536, 512 },
};

// PNG stores its integers most significant byte first, so the bytes 00 00 0B B8 give 3000. Each
// byte is widened to uint32_t before the shift, because a byte of 128 or more would otherwise be
// promoted to int and shifted into the sign bit.
uint32_t bigEndian32 (const unsigned char* p)
{
    return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
}

// Climbs two levels from the test data directory and enters the assets directory there, so
// root/a/b leads to root/assets. The macro has to expand to an absolute path, which juce::File
// expects.
juce::File assetsDirectory()
{
    return juce::File (KOVHULM_TEST_DATA_DIR).getParentDirectory().getParentDirectory().getChildFile ("assets");
}

juce::Image decode (const Asset& a)
{
    // The false lets the stream read the array in place instead of copying it, which works because
    // the stream lives no longer than this call.
    juce::MemoryInputStream stream (a.data, (size_t) a.size, false);
    return juce::PNGImageFormat().decodeImage (stream);
}

// Reads the pixel nearest to a fractional position. There is no bounds check here, so callers must
// stay inside the bitmap. An alpha byte of 255 becomes exactly 1.0f and 0 becomes 0.0f, which is
// why the tests can compare with EXPECT_EQ.
float alphaAt (const juce::Image::BitmapData& bitmap, float x, float y)
{
    return bitmap.getPixelColour (juce::roundToInt (x), juce::roundToInt (y)).getFloatAlpha();
}

TEST (Artwork, ArraysAreTheAssetFilesByteForByte)
{
    for (const auto& a : assets)
    {
        juce::MemoryBlock file;
        // An unreadable file ends the test here, since comparing the array with an empty block
        // would only add misleading failures.
        ASSERT_TRUE (assetsDirectory().getChildFile (a.fileName).loadFileAsData (file)) << a.fileName;
        // The sizes are compared on their own first, so a stale array shows up as two readable
        // numbers.
        EXPECT_EQ ((int) file.getSize(), a.size) << a.fileName;
        EXPECT_EQ (file, juce::MemoryBlock (a.data, (size_t) a.size)) << a.fileName;
    }
}

TEST (Artwork, EachIsAnEightBitRgbaNonInterlacedPngOfItsSize)
{
    for (const auto& a : assets)
    {
        // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
        // 4), 33 together. The check has to come first because the fixed offsets below, up to 28,
        // are read without any other guard.
        ASSERT_GT (a.size, 33) << a.fileName;
        const auto* bytes = reinterpret_cast<const unsigned char*> (a.data);
        const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

        EXPECT_EQ (std::memcmp (bytes, signature, 8), 0) << a.fileName;
        // The chunk type sits at offset 12, after the signature and the chunk's 4-byte length. The
        // chunk's data then starts at 16 with the width, followed by the height at 20.
        EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0) << a.fileName;
        EXPECT_EQ (bigEndian32 (bytes + 16), (uint32_t) a.width) << a.fileName;
        EXPECT_EQ (bigEndian32 (bytes + 20), (uint32_t) a.height) << a.fileName;
        EXPECT_EQ (bytes[24], 8) << a.fileName;  // bit depth
        EXPECT_EQ (bytes[25], 6) << a.fileName;  // colour type: RGB with alpha
        EXPECT_EQ (bytes[28], 0) << a.fileName;  // no interlacing

        // The header says nothing about the compressed pixel data, so the image is decoded too and
        // has to arrive at the same size.
        const auto image = decode (a);
        ASSERT_TRUE (image.isValid()) << a.fileName;
        EXPECT_EQ (image.getWidth(), a.width) << a.fileName;
        EXPECT_EQ (image.getHeight(), a.height) << a.fileName;
    }
}

TEST (Artwork, FasciaIsOpaqueEverywhere)
{
    const auto image = decode (assets[0]);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    // Counting gives one failure with a total, where an expectation per pixel could print more
    // than five million messages for 3000 by 1740 pixels.
    int transparent = 0;

    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            transparent += bitmap.getPixelColour (x, y).getAlpha() < 255 ? 1 : 0;

    EXPECT_EQ (transparent, 0);
}

// An image holding one round cap per square: opaque within it, clear outside it.
struct CapCase
{
    int asset;
    // Frames are squares in one row, so the image must be exactly this many times as wide as it is
    // high.
    int frames;
    // The band between the two radii is left unchecked to make room for a soft edge. For the knob
    // that is 0.41 to 0.43 of 768, roughly pixels 315 to 330 from the centre.
    float opaqueRadius;      // fraction of the square's side: fully opaque inside
    float transparentRadius; // and fully transparent outside
};

// Samples each cap along 72 rays, 5 degrees apart, from the centre of its square outwards. Frames
// are tested separately, so a cap that is off centre in a single frame fails with its frame
// number.
TEST (Artwork, CapsAreOpaqueDiscsWithNothingAroundThem)
{
    const CapCase cases[] = {
        { 1, 1, 0.41f, 0.43f },  // knob cap: radius about 0.419 of the side
        { 2, 3, 0.36f, 0.385f }, // selector: radius about 0.37 of each frame's side
    };

    for (const auto& c : cases)
    {
        const auto image = decode (assets[c.asset]);
        // The frame centres below are derived from the height alone, so they are right only if the
        // width is a whole row of such squares.
        ASSERT_EQ (image.getWidth(), image.getHeight() * c.frames);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
        const float side = (float) image.getHeight();

        for (int frame = 0; frame < c.frames; ++frame)
        {
            // Pixel i covers i to i + 1 and has its centre at i + 0.5; subtracting 0.5 turns a
            // position into a pixel index. The middle frame of the selector gets 512 * 1.5 - 0.5 =
            // 767.5.
            const float cx = side * ((float) frame + 0.5f) - 0.5f;
            const float cy = side * 0.5f - 0.5f;

            for (int step = 0; step < 72; ++step)
            {
                const float a = juce::MathConstants<float>::twoPi * (float) step / 72.0f;
                // Angle 0 points up and angles grow clockwise: x takes plus sine and y minus
                // cosine, as y grows downwards.
                const float s = std::sin (a), co = std::cos (a);

                for (const float r : { 0.0f, 0.15f, 0.3f, c.opaqueRadius })
                    EXPECT_EQ (alphaAt (bitmap, cx + s * r * side, cy - co * r * side), 1.0f)
                        << assets[c.asset].fileName << " frame " << frame << " r " << r << " step " << step;

                // The outer radius has to stay below 0.5, or the sideways rays of a selector frame
                // would read its neighbour. With a side of 512, 0.49 reaches about 251 pixels from
                // the centre.
                for (const float r : { c.transparentRadius, 0.49f })
                    EXPECT_EQ (alphaAt (bitmap, cx + s * r * side, cy - co * r * side), 0.0f)
                        << assets[c.asset].fileName << " frame " << frame << " r " << r << " step " << step;
            }

            // The square's corners are clear as well.
            const float half = side * 0.5f - 1.0f;
            // The half length is one pixel short of half the side, which keeps both probes inside
            // this frame: for a side of 512 they start from 0.5 and 510.5 before rounding.
            EXPECT_EQ (alphaAt (bitmap, cx - half, cy - half), 0.0f);
            EXPECT_EQ (alphaAt (bitmap, cx + half, cy + half), 0.0f);
        }
    }
}

// Mean colour of a square patch, for comparisons that ignore grain.
juce::Colour patchMean (const juce::Image::BitmapData& bitmap, float x, float y, int radius)
{
    // The patch has 2 * radius + 1 pixels per side, so radius 0 reads one pixel and radius 2
    // averages 25.
    float r = 0, g = 0, b = 0;
    int n = 0;

    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            // Nothing clips the patch, so the whole square around the rounded position must lie
            // inside the bitmap. Alpha is not looked at.
            const auto p = bitmap.getPixelColour (juce::roundToInt (x) + dx, juce::roundToInt (y) + dy);
            r += p.getRed();
            g += p.getGreen();
            b += p.getBlue();
            ++n;
        }

    // The casts drop the fraction, so a mean of 99.9 becomes 99. That is at most one level of 255
    // per channel, small beside the tolerances used with it.
    return juce::Colour ((juce::uint8) (r / (float) n), (juce::uint8) (g / (float) n), (juce::uint8) (b / (float) n));
}

TEST (Artwork, KnobCapHasNoMarkSoItCanBeDrawnUnrotated)
{
    // Around every circle on the cap the light changes smoothly with the angle;
    // a pointer, notch or index mark would stand out from its neighbours.
    const auto image = decode (assets[1]);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    const float side = (float) image.getHeight();
    // Changing the count also changes the angle spanned by the three-step distance in the
    // comparison below.
    constexpr int steps = 180; // 2 degrees

    struct Circle
    {
        float radius;    // fraction of the side
        // Brightness runs from 0 to 1, so 0.03 is about 8 of 255 levels.
        float tolerance; // largest step in brightness from the neighbours' mean
    };

    // The flat face, where the drawn pointer runs, must be even; the narrow
    // rings may carry a sharper highlight.
    const Circle circles[] = { { 0.05f, 0.03f }, { 0.15f, 0.03f }, { 0.25f, 0.03f }, { 0.28f, 0.03f },
                               { 0.31f, 0.03f }, { 0.36f, 0.15f }, { 0.38f, 0.15f }, { 0.40f, 0.15f } };

    for (const auto& circle : circles)
    {
        const float r = circle.radius;
        float worst = 0.0f;

        // The whole circle is sampled before anything is compared, because the first samples need
        // neighbours from the end of the circle.
        float brightness[steps];

        for (int step = 0; step < steps; ++step)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) step / (float) steps;
            brightness[step] = patchMean (bitmap, side * 0.5f - 0.5f + std::sin (a) * r * side,
                                          side * 0.5f - 0.5f - std::cos (a) * r * side, 2).getBrightness();
        }

        for (int step = 0; step < steps; ++step)
        {
            // The neighbours are 6 degrees away on either side, far enough for a narrow mark to
            // miss them. An even gradient cancels out: 0.50, 0.52 and 0.54 differ from their mean
            // by 0. Adding steps before the modulo keeps the index from going negative, so step 0
            // uses 177 and 3.
            const float neighbours = 0.5f * (brightness[(step + steps - 3) % steps] + brightness[(step + 3) % steps]);
            worst = std::max (worst, std::abs (brightness[step] - neighbours));
        }

        EXPECT_LT (worst, circle.tolerance) << "radius " << r;
    }
}

TEST (Artwork, SelectorFramesDifferOnlyInTheLeverAndPointWhereTheirLabelsAre)
{
    const auto image = decode (assets[2]);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    const float side = (float) image.getHeight();

    // Outside the lever (half length 0.24 of the side) every frame is the same knob.
    float worst = 0.0f;

    for (int step = 0; step < 36; ++step)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) step / 36.0f;

        // These radii lie between the end of the lever at 0.24 and the 0.36 up to which the
        // selector caps are required to be opaque, so lever and background both stay out of the
        // patches.
        for (const float r : { 0.28f, 0.32f, 0.34f })
        {
            const float dx = std::sin (a) * r * side, dy = -std::cos (a) * r * side;
            const auto first = patchMean (bitmap, side * 0.5f + dx, side * 0.5f + dy, 2);

            for (int frame = 1; frame < 3; ++frame)
            {
                // The same offset is applied from each frame's own centre, with frame 0 as the
                // reference.
                const auto other = patchMean (bitmap, side * ((float) frame + 0.5f) + dx, side * 0.5f + dy, 2);
                worst = std::max (worst, std::abs (first.getBrightness() - other.getBrightness()));
            }
        }
    }

    EXPECT_LT (worst, 0.08f);

    // The white index mark: where the brightest pixels of each frame lie.
    const float expectedDegrees[] = { -60.0f, 0.0f, 60.0f };

    for (int frame = 0; frame < 3; ++frame)
    {
        double sumX = 0, sumY = 0;
        int n = 0;
        const int left = frame * (int) side;

        for (int y = 0; y < (int) side; ++y)
            for (int x = 0; x < (int) side; ++x)
            {
                // Measured from the frame's centre to the pixel's centre, so a mark lying
                // symmetrically about the axis averages to exactly 0.
                const float dx = (float) x + 0.5f - side * 0.5f, dy = (float) y + 0.5f - side * 0.5f;

                // Bright pixels nearer the rim would pull the average away from the mark, so they
                // are left out. Comparing squares saves a root per pixel.
                if (dx * dx + dy * dy > (0.3f * side) * (0.3f * side))
                    continue;

                const auto p = bitmap.getPixelColour (left + x, y);

                // All three channels must be high, which refuses bright but coloured pixels such
                // as a warm highlight.
                if (p.getAlpha() == 255 && p.getRed() > 215 && p.getGreen() > 215 && p.getBlue() > 215)
                {
                    sumX += dx;
                    sumY += dy;
                    ++n;
                }
            }

        // This has to stop the test, as n divides the sums next.
        ASSERT_GT (n, 20) << "frame " << frame << " has no white index mark";
        const double mx = sumX / n, my = sumY / n;
        // Passing x first and minus y second measures clockwise from the top. A mean offset of
        // (-77, -44.5) pixels gives -60 degrees, and its length of 89 is 0.174 of the 512 side.
        const double degrees = std::atan2 (mx, -my) * 180.0 / juce::MathConstants<double>::pi;
        const double distance = std::sqrt (mx * mx + my * my) / side;

        EXPECT_NEAR (degrees, expectedDegrees[frame], 8.0) << "frame " << frame;
        EXPECT_NEAR (distance, 0.174, 0.05) << "frame " << frame;
    }
}

//==============================================================================
// Fascia features, in design units (three fascia pixels each).
float warmth (juce::Colour c) { return (float) c.getRed() - (float) c.getBlue(); }

struct WellCase
{
    const char* name;
    float cx, cy;
    // From the inside outwards: the well's floor, the bronze ring, and the groove around it.
    float floorRadius, ringRadius, grooveRadius;
};

// Averages the warmth around three concentric circles per well. A ring that is shifted or has
// another size would leave its circle and lose its lead over the other two.
TEST (Artwork, FasciaWellsHaveTheirBronzeRingsWhereTheKnobsSit)
{
    const WellCase wells[] = {
        { "CORE", 195.0f, 303.0f, 60.0f, 64.25f, 66.25f },
        { "HULM", 490.0f, 303.0f, 105.0f, 110.75f, 113.0f },
        { "MIX", 785.0f, 303.0f, 62.0f, 66.25f, 68.5f },
    };

    const auto image = decode (assets[0]);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);

    for (const auto& w : wells)
    {
        float floorWarmth = 0, ringWarmth = 0, grooveWarmth = 0;
        constexpr int steps = 48;

        for (int step = 0; step < steps; ++step)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) step / (float) steps;
            // Turns a radius in design units into a pixel. At the top of the CORE ring y is (303 -
            // 64.25) * 3 - 0.5 = 715.75, which is row 716.
            const auto at = [&] (float r)
            {
                return bitmap.getPixelColour (juce::roundToInt ((w.cx + std::sin (a) * r) * 3.0f - 0.5f),
                                              juce::roundToInt ((w.cy - std::cos (a) * r) * 3.0f - 0.5f));
            };

            floorWarmth += warmth (at (w.floorRadius)) / steps;
            ringWarmth += warmth (at (w.ringRadius)) / steps;
            grooveWarmth += warmth (at (w.grooveRadius)) / steps;
        }

        // The ring has to beat both sides, so a generally warm area does not pass for a ring.
        EXPECT_GT (ringWarmth, floorWarmth + 10.0f) << w.name;
        EXPECT_GT (ringWarmth, grooveWarmth + 10.0f) << w.name;
    }
}

TEST (Artwork, FasciaHeaderRuleScrewsAndLowerStrip)
{
    const auto image = decode (assets[0]);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    // Takes design units for the position but fascia pixels for the radius; the default of 0 reads
    // a single pixel.
    const auto at = [&] (float x, float y, int radius = 0) { return patchMean (bitmap, x * 3.0f - 0.5f, y * 3.0f - 0.5f, radius); };

    // A bronze rule at y 114.5 from x 48 to 952, plain face a few units above it.
    float rule = 0, face = 0;
    int n = 0;

    // Takes 44 samples, from x 60 to 920, which keeps clear of both ends of the rule.
    for (float x = 60.0f; x < 940.0f; x += 20.0f, ++n)
    {
        // 114.5 * 3 - 0.5 is exactly row 343, the middle of the three rows that make up design y
        // 114 to 115.
        rule += warmth (at (x, 114.5f));
        face += warmth (at (x, 105.0f));
    }

    EXPECT_GT (rule / (float) n, face / (float) n + 10.0f);

    // Bright screw heads at the four corners.
    for (const auto& screw : { juce::Point<float> (23, 23), { 977, 23 }, { 23, 557 }, { 977, 557 } })
    {
        float head = 0;

        for (int step = 0; step < 8; ++step)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) step / 8.0f;
            // Eight points on a circle of 3.5 units are averaged, so a dark slot or a single glint
            // does not decide the result.
            head += at (screw.x + std::sin (a) * 3.5f, screw.y - std::cos (a) * 3.5f).getBrightness() / 8.0f;
        }

        // The reference patch lies towards the panel's middle in y: 32 for the upper screws and
        // 548 for the lower ones.
        const float around = at (screw.x + 9.0f, screw.y + (screw.y < 300 ? 9.0f : -9.0f), 3).getBrightness();
        EXPECT_GT (head, around + 0.1f) << screw.toString();
    }

    // The lower strip is recessed: darker than the face above it.
    const float strip = at (700.0f, 512.0f, 6).getBrightness();
    // Both patches share x 700, so light that varies across the panel affects them alike, and 13
    // by 13 pixels even out the grain.
    const float above = at (700.0f, 470.0f, 6).getBrightness();
    EXPECT_LT (strip, above - 0.02f);
}
} // namespace
