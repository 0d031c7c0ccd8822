// Writes the emulator's data into a directory: for every USB board of the model table, an image
// for each file the device library may ask for on its behalf (FPGA configurations, flash images,
// the stand-alone controller's program) and for the firmware its USB controller's loader takes,
// and emulator.conf, which names the FPGA image each kind of board gets when it arrives.
//
// The emulated FPGA and controllers take any image, so the images only say what they are. They
// belong to an emulating daemon's directory: a real board needs the real files.
//
// usage: qvusb-emulator-data DIRECTORY
#include "qvapi/Board.h"
#include "qvapi/ModelTables.h"

#include <qvusb/DataLocation.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Large enough to look like a configuration file to anything that reads it, small enough that
// the whole set stays well under a megabyte.
constexpr std::size_t kImageSize = 4096;
constexpr std::size_t kHexRecordLength = 16;

std::string nameOf(const char (&field)[kDeviceNameLength])
{
    return std::string(field, ::strnlen(field, kDeviceNameLength));
}

std::string imageOf(const std::string& name)
{
    std::string image = "QVUSB emulator image " + name + "\n";
    image.resize(kImageSize, '\0');
    return image;
}

// Intel HEX of `data` from address 0, CRLF line ends, with the end-of-file record.
std::string hexOf(const std::string& data)
{
    std::ostringstream out;
    char text[8];
    for (std::size_t address = 0; address < data.size(); address += kHexRecordLength) {
        const std::size_t count = std::min(kHexRecordLength, data.size() - address);
        unsigned sum = static_cast<unsigned>(count + (address >> 8) + (address & 0xFF));
        std::snprintf(text, sizeof(text), ":%02X", static_cast<unsigned>(count));
        out << text;
        std::snprintf(text, sizeof(text), "%04X00", static_cast<unsigned>(address));
        out << text;
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(data[address + i]);
            sum += byte;
            std::snprintf(text, sizeof(text), "%02X", byte);
            out << text;
        }
        std::snprintf(text, sizeof(text), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        out << text << "\r\n";
    }
    out << ":00000001FF\r\n";
    return out.str();
}

std::string contentOf(const std::string& name)
{
    if (name.ends_with(".qvxhex"))
        return hexOf("QVUSB emulator program " + name + "\n");
    return imageOf(name);
}

bool writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        std::cerr << "qvusb-emulator-data: cannot write " << path.string() << '\n';
        return false;
    }
    return true;
}

std::string valueName(std::uint16_t productId)
{
    char text[32];
    std::snprintf(text, sizeof(text), "VID_%04X&PID_%04X", static_cast<unsigned>(qvapi::kUsbVendorId),
                  static_cast<unsigned>(productId));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qvusb-emulator-data DIRECTORY\n";
        return 2;
    }
    const fs::path directory = argv[1];
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        std::cerr << "qvusb-emulator-data: cannot make " << directory.string() << ": " << error.message() << '\n';
        return 1;
    }

    std::set<std::string> files;
    std::ostringstream hexFiles;
    std::ostringstream fpgaFiles;
    for (const qvapi::ModelRow& row : qvapi::usbModelTable()) {
        const auto productId = static_cast<std::uint16_t>(row.key);
        if (productId == qvapi::kDemoProductId || row.entries.empty())
            continue;
        for (const _QVDEVICEINFO& entry : row.entries)
            for (const std::string& name : CQVBoard::dataFileNames(entry))
                files.insert(name);
        const _QVDEVICEINFO& board = row.entries.front();
        const std::string firmware = nameOf(board.baseModelName) + "_FX2.qvxhex";
        files.insert(firmware);
        hexFiles << '#' << valueName(productId) << '=' << firmware << '\n';
        fpgaFiles << valueName(productId) << '=' << CQVBoard::configurationFileName(board, FPGA_MODE_DEFAULT) << '\n';
    }

    for (const std::string& name : files)
        if (!writeFile(directory / name, contentOf(name)))
            return 1;
    const std::string configuration =
        "# qvusbd --emulate without --config: the files emulated boards get when they arrive, from this\n"
        "# directory of the emulator's images, which the build writes. Every board running its firmware\n"
        "# gets its default FPGA configuration. A board that arrives running its loader stays there\n"
        "# unless its controller firmware is named under [DefaultHexFiles] (remove the '#').\n"
        "\n[DefaultHexFiles]\n" +
        hexFiles.str() + "\n[DefaultFpgaFiles]\n" + fpgaFiles.str();
    return writeFile(directory / qvusb::kQvEmulatorConfigName, configuration) ? 0 : 1;
}
