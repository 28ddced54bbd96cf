// A small PNG reader for the picture tests: 8-bit RGB, RGBA, grey or grey +
// alpha, not interlaced (what rsvg-convert and Chromium write), into RGB.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace chaninfo_test {

// Decodes a PNG held in memory into plain RGB and counts the pixels near a given colour. read_png
// walks the chunks, joins the compressed data, inflates it in one call, undoes the row filters and
// lays the result over white. It returns false at the first thing it can't handle, and the image
// may then be partly filled, so callers must test the result before using it. count_colour works
// on the finished RGB bytes only.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top first
};

// Reads a big-endian number; the caller must make sure 4 bytes are there. The inner cast to an
// unsigned byte matters where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and spoil
// the upper bits.
inline std::uint32_t png_u32(const std::string& s, std::size_t at)
{
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3]));
}

// False when the bytes are no PNG of the kinds above.
inline bool read_png(const std::string& png, rgb_image& image)
{
    // 33 bytes are the 8-byte signature and a whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    int depth = 0, colour = 0, interlace = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t len = png_u32(png, at);
        std::string type = png.substr(at + 4, 4);
        // 12 covers a chunk's length, type and CRC fields. A chunk that claims more data than is
        // left ends the read.
        if (at + 12 + len > png.size()) return false;
        if (type == "IHDR") {
            image.width = static_cast<int>(png_u32(png, at + 8));
            image.height = static_cast<int>(png_u32(png, at + 12));
            depth = static_cast<std::uint8_t>(png[at + 16]);
            colour = static_cast<std::uint8_t>(png[at + 17]);
            interlace = static_cast<std::uint8_t>(png[at + 20]);
        } else if (type == "IDAT") {
            // The chunks are pieces of one zlib stream and may be split anywhere, so they are
            // joined before inflating.
            idat += png.substr(at + 8, len);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + len;
    }
    // Palette images (colour type 3) and unknown types give 0 and are refused below, as is a file
    // without IHDR, whose depth stays 0.
    int channels = colour == 2 ? 3 : colour == 6 ? 4 : colour == 0 ? 1 : colour == 4 ? 2 : 0;
    if (depth != 8 || channels == 0 || interlace != 0 || image.width <= 0 || image.height <= 0)
        return false;
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    // Each row has a filter byte in front: 1000 RGBA pixels take 4001 bytes.
    std::vector<std::uint8_t> raw((stride + 1) * static_cast<std::size_t>(image.height));
    // Holds the room on the way in and the bytes produced on the way out; both must match exactly.
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()),
                   idat.size()) != Z_OK ||
        raw_len != raw.size())
        return false;
    // Undo the filters row by row.
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* up = y > 0 ? row - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // a, b and c are the same channel's bytes to the left, above and above left, taken as
            // 0 outside the image. They come from rows already restored, so the order must be top
            // to bottom, left to right.
            int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
            int b = up ? up[x] : 0;
            int c = up && x >= static_cast<std::size_t>(channels) ? up[x - channels] : 0;
            int v = in[1 + x], pred = 0;
            switch (in[0]) {
            case 0: pred = 0; break;
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: {
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // The Paeth choice: the neighbour nearest to a + b - c, with ties going to a, then
                // b. For a = 10, b = 20, c = 15 the sum is 15, the distances are 5, 5 and 0, and c
                // is taken.
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return false;
            }
            // The cast wraps modulo 256 as the format requires: 250 + 10 gives 4.
            row[x] = static_cast<std::uint8_t>(v + pred);
        }
    }
    // Into RGB, over white where there is alpha.
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t k = 0; k < static_cast<std::size_t>(image.width) * image.height; ++k) {
        const std::uint8_t* p = pixels.data() + k * channels;
        int r = p[0], g = channels >= 3 ? p[1] : p[0], b = channels >= 3 ? p[2] : p[0];
        int alpha = channels == 4 ? p[3] : channels == 2 ? p[1] : 255;
        // Opaque pixels keep their value exactly, fully clear ones become 255, and black at alpha
        // 128 becomes 127.
        image.rgb[3 * k] = static_cast<std::uint8_t>((r * alpha + 255 * (255 - alpha)) / 255);
        image.rgb[3 * k + 1] = static_cast<std::uint8_t>((g * alpha + 255 * (255 - alpha)) / 255);
        image.rgb[3 * k + 2] = static_cast<std::uint8_t>((b * alpha + 255 * (255 - alpha)) / 255);
    }
    return true;
}

// Pixels within `tolerance` of a colour in every channel.
inline long count_colour(const rgb_image& image, int r, int g, int b, int tolerance)
{
    long n = 0;
    // Written as k + 2 < size so that an empty image gives 0 without a subtraction that would
    // wrap.
    for (std::size_t k = 0; k + 2 < image.rgb.size(); k += 3)
        if (std::abs(image.rgb[k] - r) <= tolerance &&
            std::abs(image.rgb[k + 1] - g) <= tolerance &&
            std::abs(image.rgb[k + 2] - b) <= tolerance)
            ++n;
    return n;
}

}  // namespace chaninfo_test
