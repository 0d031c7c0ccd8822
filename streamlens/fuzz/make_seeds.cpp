// Writes the seed inputs of the fuzz targets from the packet builder:
//   make_seeds <corpus directory>   (creates <dir>/fuzz_stream and <dir>/fuzz_sections)
// The seeds are small valid inputs in each target's layout, so the fuzzer starts from streams and
// sections that reach the decoders instead of having to find sync bytes and CRCs by itself.

#include "streamlens/tests/support/TsBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace streamlens::test;

namespace {

void write(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// fuzz_stream header: switches, size hint, bitrate, reserve, error mode, distance, count, block
// entries (see fuzz_stream.cpp).
Bytes streamSeed(int packetSize, int errorMode, std::int32_t distance, std::int16_t count,
                 std::initializer_list<std::pair<int, int>> blocks)
{
    MuxSpec shape;
    shape.bitrate = 1'000'000;
    shape.seconds = 0.06;  // a PCR, PAT/PMT, SDT, TDT/TOT and PES headers of both streams
    shape.packetSize = packetSize;
    shape.pcrIntervalMs = 20;
    const Bytes mux = makeMultiplex(shape);
    Bytes seed{0, 0, 0, 0, static_cast<std::uint8_t>(errorMode)};
    for (int shift = 0; shift < 32; shift += 8)
        seed.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(distance) >> shift));
    seed.push_back(static_cast<std::uint8_t>(count));
    seed.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(count) >> 8));
    seed.push_back(static_cast<std::uint8_t>(blocks.size()));
    for (const auto& [length, action] : blocks) {
        seed.push_back(static_cast<std::uint8_t>(length));
        seed.push_back(static_cast<std::uint8_t>(length >> 8));
        seed.push_back(static_cast<std::uint8_t>(action));
    }
    seed.insert(seed.end(), mux.begin(), mux.end());
    return seed;
}

Bytes sectionSeed(std::uint8_t options, const Bytes& body)
{
    Bytes seed{options, 0, 0};
    seed.insert(seed.end(), body.begin(), body.end());
    return seed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const auto stream = root / "fuzz_stream";
    const auto sections = root / "fuzz_sections";
    std::filesystem::create_directories(stream);
    std::filesystem::create_directories(sections);

    write(stream / "mux188", streamSeed(188, 0, 0, 0, {{1000, 0}, {3000, 6}}));
    write(stream / "mux204_byte_errors", streamSeed(204, 2, 1000, 3, {{2048, 0}, {777, 4}}));
    write(stream / "mux192_packet_errors", streamSeed(192, 3, 5, 2, {{1500, 0}, {900, 5}}));
    write(stream / "mux208_bit_errors", streamSeed(208, 1, 77, 5, {{4096, 7}, {300, 0}}));

    // Sections with their CRC already inside: no option bits needed.
    write(sections / "pat", sectionSeed(0, patSection({{0, 16}, {1, 0x100}, {2, 0x200}})));
    write(sections / "pmt", sectionSeed(0, pmtSection(1, 0x101, {{2, 0x101, {}},
                                                                  {4, 0x102, languageDescriptor("eng")},
                                                                  {6, 0x103, Bytes{0x56, 5, 'd', 'e', 'u', 0x09, 0x00}}})));
    write(sections / "sdt", sectionSeed(0, sdtSection({{1, "Provider", "Service One"}, {2, "Provider", "Two"}})));
    write(sections / "tdt", sectionSeed(0, tdtSection(1'600'000'000)));
    write(sections / "tot", sectionSeed(0, totSection(1'600'000'000, Bytes{0x58, 13, 'G', 'B', 'R', 0x02, 0x01, 0x00,
                                                                          0xE4, 0x37, 0x01, 0x00, 0x00, 0x00, 0x00})));
    // A PES header with PTS and DTS, and a descriptor loop, for the direct parsers.
    write(sections / "pes", sectionSeed(0, pesHeader(0xE0, 900'000, 896'400, 32)));
    Bytes loop = serviceDescriptor(1, "Provider", "Service");
    const Bytes language = languageDescriptor("fra", 1);
    loop.insert(loop.end(), language.begin(), language.end());
    write(sections / "descriptors", sectionSeed(0, loop));
    return 0;
}
