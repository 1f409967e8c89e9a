// Turns a pointer drawn as text into a Windows .cur or .ico file (32x32, 32 bits per
// pixel with an AND mask), so the pictures stay reviewable in the repository.
//
// Input: lines of at most 32 characters, one per pixel row from the top; missing rows
// and columns are transparent. "hotspot X Y" sets the hot spot of a cursor; lines
// starting with ';' are comments. Characters: '.' transparent, '#' black, 'o' white,
// 'g' grey, 'l' light grey, 'r' red, 'b' blue.
//
// Usage: make_cursor INPUT.txt OUTPUT.cur|OUTPUT.ico

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Pixel
{
    std::uint8_t b = 0, g = 0, r = 0, a = 0;
};

bool colourOf(char c, Pixel &pixel)
{
    switch (c) {
    case '.': pixel = {0, 0, 0, 0}; return true;
    case '#': pixel = {0, 0, 0, 255}; return true;
    case 'o': pixel = {255, 255, 255, 255}; return true;
    case 'g': pixel = {128, 128, 128, 255}; return true;
    case 'l': pixel = {200, 200, 200, 255}; return true;
    case 'r': pixel = {40, 40, 198, 255}; return true;
    case 'b': pixel = {180, 90, 30, 255}; return true;
    default: return false;
    }
}

void put16(std::string &out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string &out, unsigned value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_cursor INPUT.txt OUTPUT.cur|OUTPUT.ico\n";
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    const std::string outputName = argv[2];
    const bool isCursor = endsWith(outputName, ".cur") || endsWith(outputName, ".CUR");

    std::array<std::array<Pixel, kSize>, kSize> picture{};
    int hotX = 0, hotY = 0, row = 0, lineNumber = 0;
    std::string line;
    while (std::getline(input, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == ';')
            continue;
        if (line.rfind("hotspot", 0) == 0) {
            std::istringstream(line.substr(7)) >> hotX >> hotY;
            continue;
        }
        if (row >= kSize || line.size() > static_cast<size_t>(kSize)) {
            std::cerr << argv[1] << ":" << lineNumber << ": the picture is larger than 32x32\n";
            return 1;
        }
        for (size_t column = 0; column < line.size(); ++column) {
            if (!colourOf(line[column], picture[row][column])) {
                std::cerr << argv[1] << ":" << lineNumber << ": unknown colour '" << line[column] << "'\n";
                return 1;
            }
        }
        ++row;
    }

    constexpr int kHeaderSize = 6 + 16;
    constexpr int kInfoSize = 40;
    constexpr int kColourBytes = kSize * kSize * 4;
    constexpr int kMaskRowBytes = ((kSize + 31) / 32) * 4;
    constexpr int kMaskBytes = kMaskRowBytes * kSize;
    constexpr int kImageBytes = kInfoSize + kColourBytes + kMaskBytes;

    std::string out;
    put16(out, 0);
    put16(out, isCursor ? 2 : 1);
    put16(out, 1);
    out.push_back(static_cast<char>(kSize)); // 32 fits in the byte; 256 would be written as 0
    out.push_back(static_cast<char>(kSize));
    out.push_back(0);
    out.push_back(0);
    put16(out, isCursor ? hotX : 1);  // planes for an icon
    put16(out, isCursor ? hotY : 32); // bits per pixel for an icon
    put32(out, kImageBytes);
    put32(out, kHeaderSize);

    put32(out, kInfoSize);
    put32(out, kSize);
    put32(out, kSize * 2); // colour and mask halves
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, kColourBytes + kMaskBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);

    for (int y = kSize - 1; y >= 0; --y) {
        for (const Pixel &p : picture[y]) {
            out.push_back(static_cast<char>(p.b));
            out.push_back(static_cast<char>(p.g));
            out.push_back(static_cast<char>(p.r));
            out.push_back(static_cast<char>(p.a));
        }
    }
    for (int y = kSize - 1; y >= 0; --y) {
        std::vector<std::uint8_t> mask(kMaskRowBytes, 0);
        for (int x = 0; x < kSize; ++x) {
            if (picture[y][x].a == 0)
                mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.append(mask.begin(), mask.end());
    }

    std::ofstream output(outputName, std::ios::binary);
    output.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!output) {
        std::cerr << outputName << ": cannot be written\n";
        return 1;
    }
    return 0;
}
