/*
 * Holds a table that maps board kinds, written VID_hhhh&PID_hhhh, to file names in two sections:
 * one for controller firmware ([DefaultHexFiles]) and one for FPGA images ([DefaultFpgaFiles]).
 * parse reads the INI-like text line by line and stops at the first bad line, giving its number in
 * the error. load reads a file whole and treats a missing file as an empty table. Names are
 * upper-cased both when stored and when looked up, so lookups ignore case.
 */
#include "DeviceFileTable.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvusb {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// VID_hhhh&PID_hhhh, already upper-cased.
bool isValueName(const std::string& name)
{
    // 17 characters are "VID_", four hex digits, "&PID_" and four hex digits. The loop checks
    // positions 4 to 7 and 13 to 16.
    if (name.size() != 17 || name.compare(0, 4, "VID_") != 0 || name.compare(8, 5, "&PID_") != 0)
        return false;
    for (const std::size_t start : {std::size_t{4}, std::size_t{13}}) {
        for (std::size_t i = start; i < start + 4; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(name[i])))
                return false;
        }
    }
    return true;
}

} // namespace

std::string DeviceFileTable::valueName(std::uint16_t vendorId, std::uint16_t productId)
{
    char name[24];
    std::snprintf(name, sizeof(name), "VID_%04X&PID_%04X", vendorId, productId);
    return name;
}

std::string DeviceFileTable::valueNameOfPath(const std::string& devicePath)
{
    // The name is the 17 characters after an 8-character prefix, so a path shorter than 25
    // characters has none. The same applies when those characters do not form a board kind.
    if (devicePath.size() < 8 + 17)
        return {};
    const std::string name = upper(std::string_view(devicePath).substr(8, 17));
    return isValueName(name) ? name : std::string();
}

std::optional<DeviceFileTable> DeviceFileTable::parse(std::string_view text, std::string& error)
{
    DeviceFileTable table;
    std::map<std::string, std::string>* section = nullptr;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    // Returns std::nullopt, which converts to the empty optional table that parse returns on
    // error.
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return std::nullopt;
    };
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(position, end - position));
        // Moves past the newline. On a last line without one it passes the end, which ends the
        // loop.
        position = end + 1;
        // Line numbers count from 1 and include blank and comment lines, so errors point at the
        // file's own lines.
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, since its last character is not ']'.
            if (line.back() != ']')
                return fail("a section header without its ']'");
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            if (name == "DefaultHexFiles")
                section = &table.m_hex;
            else if (name == "DefaultFpgaFiles")
                section = &table.m_fpga;
            else
                return fail("unknown section [" + std::string(name) + "] (DefaultHexFiles or DefaultFpgaFiles)");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("neither a section nor NAME=FILE");
        // A line without '=' is rejected before this check, so this error names only values that
        // come before any section.
        if (section == nullptr)
            return fail("a value before the first section");
        const std::string name = upper(trim(line.substr(0, equals)));
        const std::string_view file = trim(line.substr(equals + 1));
        if (!isValueName(name))
            return fail("'" + std::string(trim(line.substr(0, equals))) + "' is no board kind (VID_xxxx&PID_xxxx)");
        if (file.empty())
            return fail(name + " names no file");
        // Duplicates are found after upper-casing, so "vid_1d50&pid_8044" and "VID_1D50&PID_8044"
        // in one section clash.
        if (!section->emplace(name, std::string(file)).second)
            return fail(name + " is named twice in its section");
    }
    return table;
}

std::optional<DeviceFileTable> DeviceFileTable::load(const std::string& path, bool& missing, std::string& error)
{
    missing = false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A missing file gives an empty table with `missing` set, not an error.
        if (errno == ENOENT) {
            missing = true;
            return DeviceFileTable();
        }
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    // Checked after the whole content has been copied, so a read failure part-way discards the
    // table.
    if (file.bad()) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::string parseError;
    std::optional<DeviceFileTable> table = parse(content.str(), parseError);
    if (!table)
        error = path + ": " + parseError;
    return table;
}

std::optional<std::string> DeviceFileTable::file(StartFileKind kind, const std::string& valueName) const
{
    // Any kind other than controller firmware looks in the FPGA section.
    const std::map<std::string, std::string>& section = kind == StartFileKind::ControllerFirmware ? m_hex : m_fpga;
    const auto found = section.find(upper(valueName));
    if (found == section.end())
        return std::nullopt;
    return found->second;
}

} // namespace qvusb
