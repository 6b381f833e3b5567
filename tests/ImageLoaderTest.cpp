// The compiled-in warning sign: the PNG as written, the picture it decodes
// to, and the image loader that hands it out.

#include <gtest/gtest.h>

#include "resources/Binary.h"
#include "resources/Loader.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <map>

namespace
{
    // The loader is a single static instance, so a test that left it behind would hand its decoded
    // image to the next one.
    class ImageLoaderTest : public ::testing::Test
    {
    protected:
        // Runs even after a failed ASSERT has left the test body early.
        void TearDown() override { ImageLoader::releaseInstance(); }
    };

    // PNG stores its numbers with the highest byte first: 00 00 0B 12 is 11 * 256 + 18 = 2834. The
    // casts keep a high first byte from being shifted into the sign of an int.
    uint32_t bigEndian (const unsigned char* p)
    {
        return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
    }

    // The CRC that PNG prescribes, worked out bit by bit without a table: it starts with all ones
    // and is inverted at the end.
    uint32_t crc32 (const unsigned char* data, size_t size)
    {
        uint32_t crc = 0xFFFFFFFF;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];

            // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit, without a branch.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }

        return ~crc;
    }

    struct Chunk
    {
        std::string type;
        std::vector<unsigned char> data;
    };

    // Walks the chunks behind the 8-byte signature. Each takes 12 bytes besides its data: length,
    // type and CRC of 4 bytes each. The 13 data bytes of IHDR thus move the position from 8 to 8 +
    // 12 + 13 = 33.
    std::vector<Chunk> chunksOf (const unsigned char* png, int32_t length)
    {
        std::vector<Chunk> chunks;
        int32_t pos = 8;

        while (pos + 12 <= length)
        {
            const auto size = (int32_t) bigEndian (png + pos);

            // A length of 2^31 or more turns negative in the cast and is caught here too. Without
            // a usable length the next chunk cannot be found, so the walk ends.
            if (size < 0 || pos + 12 + size > length)
            {
                ADD_FAILURE() << "chunk runs past the end of the data at " << pos;
                break;
            }

            // The CRC covers type and data but not the length field, hence size + 4 bytes from
            // here.
            const unsigned char* typeAndData = png + pos + 4;
            EXPECT_EQ (bigEndian (typeAndData + 4 + size), crc32 (typeAndData, (size_t) size + 4)) << "CRC at " << pos;

            chunks.push_back ({ std::string ((const char*) typeAndData, 4),
                                std::vector<unsigned char> (typeAndData + 4, typeAndData + 4 + size) });
            pos += 12 + size;
        }

        EXPECT_EQ (pos, length) << "bytes after the last chunk";
        return chunks;
    }

    bool isBlack (juce::Colour c)
    {
        return c.getAlpha() == 255 && c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40;
    }
    bool isYellow (juce::Colour c) { return c.getARGB() == 0xFFE1D040; }
    // Alpha is left out on purpose of the caller's checks: the rim's last row has the same grey
    // but is partly transparent.
    bool isRimGrey (juce::Colour c)
    {
        return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue() && c.getRed() >= 115 && c.getRed() <= 135;
    }
} // namespace

//==============================================================================
TEST (WarningPng, isA56By55RgbaPngWithItsChunks)
{
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    // Comes before the comparison, which reads 8 bytes.
    ASSERT_GT (warning_png_length, 8);
    ASSERT_EQ (std::memcmp (warning_png_pointer, signature, 8), 0);

    const auto chunks = chunksOf (warning_png_pointer, warning_png_length);
    ASSERT_GE (chunks.size(), 4u);

    const auto& ihdr = chunks.front();
    ASSERT_EQ (ihdr.type, "IHDR");
    ASSERT_EQ (ihdr.data.size(), 13u);
    EXPECT_EQ (bigEndian (ihdr.data.data()), 56u);
    EXPECT_EQ (bigEndian (ihdr.data.data() + 4), 55u);
    // Bytes 0 to 7 hold width and height; depth, colour type, compression, filter and interlacing
    // follow, one byte each.
    EXPECT_EQ (ihdr.data[8], 8) << "bits per channel";
    EXPECT_EQ (ihdr.data[9], 6) << "colour type RGBA";
    EXPECT_EQ (ihdr.data[12], 0) << "not interlaced";
    EXPECT_EQ (chunks.back().type, "IEND");

    // Keeps only the last chunk of a type, so IDAT chunks are counted separately.
    std::map<std::string, std::vector<unsigned char>> byType;
    int idats = 0;

    for (const auto& c : chunks)
    {
        byType[c.type] = c.data;
        idats += c.type == "IDAT" ? 1 : 0;
    }

    EXPECT_EQ (idats, 1);
    EXPECT_EQ (byType["sBIT"], (std::vector<unsigned char> { 8, 8, 8, 8 }));
    // Looking up a missing type adds an empty entry, so this size check also catches an absent
    // pHYs before its bytes are read.
    ASSERT_EQ (byType["pHYs"].size(), 9u);
    // 2834 pixels per metre * 0.0254 is about 72 per inch.
    EXPECT_EQ (bigEndian (byType["pHYs"].data()), 2834u);
    EXPECT_EQ (bigEndian (byType["pHYs"].data() + 4), 2834u);
    EXPECT_EQ (byType["pHYs"][8], 1) << "unit: metre";
}

TEST_F (ImageLoaderTest, pictureIsAWarningSign)
{
    auto* image = ImageLoader::getInstance()->getImage (0);
    ASSERT_NE (image, nullptr);
    const auto& img = *image;

    // Transparent corners and nothing outside the apex on the top row.
    for (auto [x, y] : { std::pair { 0, 0 }, { 55, 0 }, { 0, 20 }, { 55, 20 }, { 10, 10 } })
        EXPECT_EQ (img.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // Sums the alpha of columns 25 to 30. A total above 255 means the tip covers more than one
    // full pixel's worth, however the smoothing spreads it.
    int apexCoverage = 0;

    for (int x = 0; x < 56; ++x)
    {
        const auto alpha = img.getPixelAt (x, 0).getAlpha();

        if (x < 25 || x > 30)
            EXPECT_EQ (alpha, 0) << "row 0, column " << x;
        else
            apexCoverage += alpha;
    }

    EXPECT_GT (apexCoverage, 255);

    // Yellow face on both sides of the mark, and a few lighter pixels along its edge.
    for (auto [x, y] : { std::pair { 20, 40 }, { 35, 40 }, { 15, 46 }, { 40, 46 }, { 27, 40 } })
        EXPECT_TRUE (isYellow (img.getPixelAt (x, y))) << x << "," << y << " " << img.getPixelAt (x, y).toString();

    // The limits for red and green sit just above the face's own 225 and 208, so plain yellow is
    // not counted; red up to 246 leaves out white.
    int lighter = 0;

    for (int y = 0; y < 55; ++y)
        for (int x = 0; x < 56; ++x)
        {
            const auto c = img.getPixelAt (x, y);

            if (c.getAlpha() == 255 && c.getRed() > 225 && c.getRed() <= 246 && c.getGreen() > 208 && c.getBlue() >= 64)
                ++lighter;
        }

    EXPECT_GT (lighter, 0);

    // The exclamation mark on the centre line: a bar 8 pixels wide at its
    // widest, 2 at its foot, and a separate dot.
    // The black run through the two centre columns.
    const auto blackRun = [&img] (int y)
    {
        // Starts on the two centre columns and widens to each side while the neighbour is black.
        // Columns 24 to 31 give 31 - 24 + 1 = 8. A row whose centre is not black gives 0, because
        // the bare start would already count as 2.
        int left = 27, right = 28;

        while (left > 0 && isBlack (img.getPixelAt (left - 1, y)))
            --left;

        while (right < 55 && isBlack (img.getPixelAt (right + 1, y)))
            ++right;

        return isBlack (img.getPixelAt (27, y)) && isBlack (img.getPixelAt (28, y)) ? right - left + 1 : 0;
    };

    for (int y = 15; y <= 38; ++y)
        EXPECT_TRUE (isBlack (img.getPixelAt (27, y)) && isBlack (img.getPixelAt (28, y))) << "bar, row " << y;

    for (int y = 18; y <= 23; ++y)
        EXPECT_EQ (blackRun (y), 8) << "row " << y;

    EXPECT_EQ (blackRun (38), 2);

    // The dot is separate from the bar because the pixel at 27, 40 between them was found yellow
    // above.
    for (int y = 43; y <= 46; ++y)
        EXPECT_TRUE (isBlack (img.getPixelAt (27, y)) && isBlack (img.getPixelAt (28, y))) << "dot, row " << y;

    // Black border along the base, then the grey rim whose last row fades out.
    for (int y = 49; y <= 52; ++y)
        EXPECT_TRUE (isBlack (img.getPixelAt (28, y)) && isBlack (img.getPixelAt (5, y))) << "base, row " << y;

    EXPECT_TRUE (isRimGrey (img.getPixelAt (28, 53)));
    EXPECT_EQ (img.getPixelAt (28, 53).getAlpha(), 255);
    EXPECT_TRUE (isRimGrey (img.getPixelAt (28, 54)));
    EXPECT_GT (img.getPixelAt (28, 54).getAlpha(), 0);
    EXPECT_LT (img.getPixelAt (28, 54).getAlpha(), 255);

    // Along a slanted side: transparent, a soft grey edge, grey, black, yellow.
    int x = 0;

    // Looks for the outer edge instead of assuming its column; the colours below are checked at
    // distances from it. Arriving at 28, the middle, means that no edge was found.
    while (x < 28 && img.getPixelAt (x, 30).getAlpha() == 0)
        ++x;

    ASSERT_LT (x, 28);
    EXPECT_LT (img.getPixelAt (x, 30).getAlpha(), 255) << "the rim's outer edge is soft";
    EXPECT_TRUE (isRimGrey (img.getPixelAt (x + 1, 30)));
    EXPECT_TRUE (isBlack (img.getPixelAt (x + 4, 30)));
    EXPECT_TRUE (isYellow (img.getPixelAt (x + 9, 30)));
}

//==============================================================================
TEST_F (ImageLoaderTest, handsOutTheDecodedImageByIndex)
{
    auto* loader = ImageLoader::getInstance();
    ASSERT_NE (loader, nullptr);
    EXPECT_EQ (ImageLoader::m_pinstance, loader);

    auto* image = loader->getImage (0);
    ASSERT_NE (image, nullptr);
    // The caller gets the loader's own image, not a copy, so it must not delete it.
    EXPECT_EQ (image, loader->m_image);
    EXPECT_EQ (image->getWidth(), 56);
    EXPECT_EQ (image->getHeight(), 55);
    EXPECT_TRUE (image->hasAlphaChannel());

    EXPECT_EQ (loader->getImage (1), nullptr);
    // The largest index must be refused like the first one out of range.
    EXPECT_EQ (loader->getImage (0xFFFFFFFF), nullptr);

    // Not null and never dereferenced: it shows that Load itself writes null for an unknown index.
    juce::Image* other = reinterpret_cast<juce::Image*> (1);
    loader->Load (1, &other);
    EXPECT_EQ (other, nullptr) << "no image of index 1";
}

TEST_F (ImageLoaderTest, secondCreationNeitherDecodesAgainNorReplacesTheLoader)
{
    ImageLoader::createInstance();
    auto* loader = ImageLoader::m_pinstance;
    ASSERT_NE (loader, nullptr);
    auto* image = loader->getImage (0);
    ASSERT_NE (image, nullptr);
    // The address of the pixels tells a second decode from a reuse, which equal colours could not.
    auto* pixels = image->getPixelData();

    ImageLoader::createInstance();
    EXPECT_EQ (ImageLoader::m_pinstance, loader);
    EXPECT_EQ (ImageLoader::getInstance(), loader);
    EXPECT_EQ (loader->getImage (0), image);
    EXPECT_EQ (loader->getImage (0)->getPixelData(), pixels);

    // A further load is served by the image cache: the same decoded pixels.
    juce::Image* again = nullptr;
    loader->Load (0, &again);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getPixelData(), pixels);
    // Load gives the caller an image object of its own to delete, even though its pixels are
    // shared with the loader's.
    delete again;
}

TEST_F (ImageLoaderTest, afterReleaseANewLoaderGivesTheSamePicture)
{
    // Colours are copied out because the image belongs to the loader and cannot be used once that
    // is released.
    std::vector<juce::uint32> before;

    {
        auto* image = ImageLoader::getInstance()->getImage (0);
        ASSERT_NE (image, nullptr);

        for (int y = 0; y < image->getHeight(); ++y)
            for (int x = 0; x < image->getWidth(); ++x)
                before.push_back (image->getPixelAt (x, y).getARGB());
    }

    ImageLoader::releaseInstance();
    EXPECT_EQ (ImageLoader::m_pinstance, nullptr);
    // A release with no loader left must do nothing.
    ImageLoader::releaseInstance();

    // Asking for the instance is enough to create a new one after a release.
    auto* image = ImageLoader::getInstance()->getImage (0);
    ASSERT_NE (image, nullptr);
    // Equal pixel counts keep the running index below within the saved colours, which were stored
    // row by row in the same order.
    ASSERT_EQ (image->getWidth() * image->getHeight(), (int) before.size());

    size_t i = 0;

    for (int y = 0; y < image->getHeight(); ++y)
        for (int x = 0; x < image->getWidth(); ++x)
            EXPECT_EQ (image->getPixelAt (x, y).getARGB(), before[i++]) << x << "," << y;
}
