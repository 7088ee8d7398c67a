// Copies of a font file with name records of a test's own: one more PostScript name record (name
// ID 6, Windows platform, Unicode, German): a name the face's own name table gives, but which
// FreeType's PostScript-name pick (and so fontconfig's listing) passes over, as it takes the US
// English or Macintosh record; or a name table of exactly the records a test lists, and any
// tables of a test's own (a variable face's) in place of or beside the file's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

namespace font_detail {

inline uint32_t Read(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | b.at(at + size_t(i));
    return value;
}

inline void Write(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        b.at(at + size_t(i)) = uint8_t(value & 0xFF);
}

inline void Append(std::vector<uint8_t>& b, uint32_t value, int bytes) {
    b.resize(b.size() + size_t(bytes));
    Write(b, b.size() - size_t(bytes), value, bytes);
}

}  // namespace font_detail

// One name record to write: platform, encoding, language and name IDs and the string's bytes as
// the record stores them.
struct NameRecord {
    uint16_t platform = 3;
    uint16_t encoding = 1;
    uint16_t language = 0x0409;
    uint16_t nameId = 1;
    std::string bytes;
};

// `text` (ASCII) as UTF-16 big-endian bytes, as Unicode and Windows records hold it.
inline std::string Utf16Be(const std::string& text) {
    std::string bytes;
    for (char c : text) {
        bytes.push_back('\0');
        bytes.push_back(c);
    }
    return bytes;
}

// The bytes of a format-0 name table holding exactly `records`, in that order.
inline std::vector<uint8_t> NameTable(const std::vector<NameRecord>& records) {
    using namespace font_detail;
    std::vector<uint8_t> table;
    Append(table, 0, 2);
    Append(table, uint32_t(records.size()), 2);
    Append(table, uint32_t(6 + 12 * records.size()), 2);
    std::string strings;
    for (const NameRecord& r : records) {
        for (uint32_t value :
             {uint32_t(r.platform), uint32_t(r.encoding), uint32_t(r.language), uint32_t(r.nameId),
              uint32_t(r.bytes.size()), uint32_t(strings.size())})
            Append(table, value, 2);
        strings += r.bytes;
    }
    table.insert(table.end(), strings.begin(), strings.end());
    return table;
}

// Writes `target`: `source` (a single-face TrueType/OpenType file) with the tables of `tables`
// (tag, bytes) in place of its own of those tags, or added when it has none. False when the
// source is not such a file or nothing could be written.
inline bool WriteFontWithTables(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& tables) {
    using namespace font_detail;
    std::ifstream in(source, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (file.size() < 12)
        return false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> all;
    for (uint32_t i = 0; i < Read(file, 4, 2); ++i) {
        const size_t at = 12 + 16 * size_t(i);
        if (at + 16 > file.size())
            return false;
        const size_t offset = Read(file, at + 8, 4);
        const size_t length = Read(file, at + 12, 4);
        if (offset + length > file.size())
            return false;
        all.emplace_back(Read(file, at, 4),
                         std::vector<uint8_t>(file.begin() + long(offset),
                                              file.begin() + long(offset + length)));
    }
    for (const auto& [tag, bytes] : tables) {
        auto found = std::find_if(all.begin(), all.end(),
                                  [tag = tag](const auto& table) { return table.first == tag; });
        if (found != all.end())
            found->second = bytes;
        else
            all.emplace_back(tag, bytes);
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint8_t> out(file.begin(), file.begin() + 12);
    Write(out, 4, uint32_t(all.size()), 2);
    size_t offset = 12 + 16 * all.size();
    for (const auto& [tag, bytes] : all) {
        Append(out, tag, 4);
        Append(out, 0, 4);
        Append(out, uint32_t(offset), 4);
        Append(out, uint32_t(bytes.size()), 4);
        offset += (bytes.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, bytes] : all) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        while (out.size() % 4 != 0)
            out.push_back(0);
    }
    std::filesystem::create_directories(target.parent_path());
    std::ofstream written(target, std::ios::binary);
    written.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return static_cast<bool>(written);
}

// Writes `target`: `source` (a single-face TrueType/OpenType file) with a name table of exactly
// `records`, in that order.
inline bool WriteFontWithNameRecords(const std::filesystem::path& source,
                                     const std::filesystem::path& target,
                                     const std::vector<NameRecord>& records) {
    return WriteFontWithTables(source, target, {{0x6E616D65, NameTable(records)}});  // 'name'
}

// Writes `target`: `source` (a single-face TrueType/OpenType file whose name table has format 0)
// with a new name table at its end holding every old record and then the PostScript name `name`
// (ASCII). False when the source is not such a file or nothing could be written.
inline bool WriteFontWithSecondPostScriptName(const std::filesystem::path& source,
                                              const std::filesystem::path& target,
                                              const std::string& name) {
    using namespace font_detail;
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (file.size() < 12)
        return false;
    const uint32_t tables = Read(file, 4, 2);
    size_t entry = 0;
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t at = 12 + 16 * size_t(i);
        if (at + 16 > file.size())
            return false;
        if (Read(file, at, 4) == 0x6E616D65)  // 'name'
            entry = at;
    }
    if (entry == 0)
        return false;
    const size_t offset = Read(file, entry + 8, 4);
    const size_t length = Read(file, entry + 12, 4);
    if (offset + length > file.size() || length < 6 || Read(file, offset, 2) != 0)
        return false;
    const uint32_t count = Read(file, offset + 2, 2);
    const size_t storage = Read(file, offset + 4, 2);
    if (storage > length || 6 + 12 * size_t(count) > storage)
        return false;
    const std::vector<uint8_t> records(file.begin() + long(offset + 6),
                                       file.begin() + long(offset + 6 + 12 * size_t(count)));
    const std::vector<uint8_t> strings(file.begin() + long(offset + storage),
                                       file.begin() + long(offset + length));

    std::vector<uint8_t> table;
    Append(table, 0, 2);
    Append(table, count + 1, 2);
    Append(table, uint32_t(6 + 12 * (size_t(count) + 1)), 2);
    table.insert(table.end(), records.begin(), records.end());
    for (uint32_t value : {3u, 1u, 0x0407u, 6u})
        Append(table, value, 2);
    Append(table, uint32_t(name.size() * 2), 2);
    Append(table, uint32_t(strings.size()), 2);
    table.insert(table.end(), strings.begin(), strings.end());
    for (char c : name)
        Append(table, uint8_t(c), 2);

    while (file.size() % 4 != 0)
        file.push_back(0);
    Write(file, entry + 8, uint32_t(file.size()), 4);
    Write(file, entry + 12, uint32_t(table.size()), 4);
    file.insert(file.end(), table.begin(), table.end());
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return static_cast<bool>(out);
}

}  // namespace zel::testing
