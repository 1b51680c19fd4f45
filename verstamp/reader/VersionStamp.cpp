/*
 * Turns the bytes of an ELF file into a Stamp, and a Stamp into text. The path form loads the
 * whole file and hands it to the span form, which checks the header, then the section table, then
 * the section names, and passes the first section with the stamp's name to ReadNotes. Each check
 * relies on the ones before it, so their order matters: the unchecked reads further down depend on
 * it. Failures travel back as an error text in ReadResult, and the Stamp holds copies, so it does
 * not depend on the file's bytes.
 */
#include "VersionStamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace verstamp {
namespace {

constexpr char kSection[] = ".note.tkv.version";
constexpr std::uint32_t kShtNote = 7;
constexpr std::size_t kFixedSize = 13 * 4;

// Reads the fields of a file or of one of its sections in the file's byte order; the ELF class
// (32 or 64 bits) decides the size of addresses and offsets. Every read is checked against the
// bytes given.
class Fields {
public:
    // Keeps a view and no copy, so the bytes must outlive this object. The caller sets is64 and
    // little before reading anything that depends on them.
    explicit Fields(std::span<const std::uint8_t> file) : file_(file) {}

    std::size_t size() const { return file_.size(); }
    bool is64 = false;
    bool little = true;

    // An unsigned value of n bytes (2, 4 or 8) at off; false when it does not lie in the file.
    bool Read(std::uint64_t off, unsigned n, std::uint64_t* v) const {
        // Comparing n with what is left after off avoids forming off + n, which could wrap for a
        // huge off. With 100 bytes, off 98 and n 4, only 2 are left, so the read is refused.
        if (off > file_.size() || n > file_.size() - off) return false;
        std::uint64_t r = 0;
        for (unsigned i = 0; i < n; ++i) {
            std::uint64_t b = file_[off + i];
            // The byte's place depends on the order: bytes 12 34 give 0x3412 when little, and
            // 0x1234 otherwise, where byte 0 is shifted by 8 and byte 1 by 0.
            r |= b << (8 * (little ? i : n - 1 - i));
        }
        *v = r;
        return true;
    }
    std::uint64_t Get(std::uint64_t off, unsigned n) const {  // for offsets checked already
        std::uint64_t v = 0;
        Read(off, n, &v);
        return v;
    }
    unsigned Word() const { return is64 ? 8 : 4; }
    // Does no check of its own: subspan past the end is undefined, so callers test the range
    // first.
    std::span<const std::uint8_t> Bytes(std::uint64_t off, std::uint64_t n) const { return file_.subspan(off, n); }

private:
    std::span<const std::uint8_t> file_;
};

struct Section {
    std::uint32_t name = 0, type = 0;
    std::uint64_t offset = 0, size = 0;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 4 stays 4. The sizes passed in come from 32-bit
// fields, so the addition cannot wrap.
std::uint64_t Align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// Little-endian whatever the file's own byte order is, unlike Fields. The caller makes sure that i
// + 3 lies inside b.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{b[i]} | std::uint32_t{b[i + 1]} << 8 | std::uint32_t{b[i + 2]} << 16 |
           std::uint32_t{b[i + 3]} << 24;
}

ReadResult Fail(std::string why) { return ReadResult{std::nullopt, std::move(why)}; }

// The notes of our section into stamp; an error text when one is damaged or missing.
std::string ReadNotes(std::span<const std::uint8_t> sec, bool little, Stamp* stamp) {
    Fields notes(sec);
    notes.little = little;
    // Indexed by note type, 1 to 3; slot 0 stays unused.
    bool have[4] = {};
    std::uint64_t p = 0;
    while (p < sec.size()) {
        std::uint64_t namesz, descsz, type;
        if (!notes.Read(p, 4, &namesz) || !notes.Read(p + 4, 4, &descsz) || !notes.Read(p + 8, 4, &type))
            return "damaged version stamp: a note header past the end of its section";
        const std::uint64_t name = p + 12;
        const std::uint64_t desc = name + Align4(namesz);
        // The name ends at or before desc, so this one test covers name and description. The
        // lengths are 32-bit values added in 64 bits, so desc cannot wrap.
        if (desc > sec.size() || descsz > sec.size() - desc)
            return "damaged version stamp: a note size past the end of its section";
        // Advancing before the filters below lets each continue go on to the next note. If the
        // last note lacks its padding, p lands up to 3 bytes past the end and the loop simply
        // stops.
        p = desc + Align4(descsz);
        auto n = sec.subspan(name, namesz);
        // The owner's size, 4, includes its NUL. Testing namesz first keeps memcmp within the
        // name; another owner's notes are skipped, not refused.
        if (namesz != sizeof kNoteOwner || std::memcmp(n.data(), kNoteOwner, sizeof kNoteOwner) != 0) continue;
        // Unknown types are passed over, which also keeps the index into have within its four
        // slots.
        if (type < 1 || type > 3) continue;
        if (have[type]) return "damaged version stamp: note " + std::to_string(type) + " twice";
        have[type] = true;
        auto d = sec.subspan(desc, descsz);
        if (type == 1) {
            if (d.size() != kFixedSize) return "damaged version stamp: the fixed part has the wrong size";
            std::uint32_t v[13];
            for (std::size_t i = 0; i < 13; ++i) v[i] = Le32(d, 4 * i);
            if (v[0] != kSignature) return "damaged version stamp: the fixed part has the wrong signature";
            FixedPart& f = stamp->fixed;
            // Positional: v follows the order in which FixedPart declares its members, so the two
            // must change together.
            f = FixedPart{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
            stamp->fixedBytes.assign(d.begin(), d.end());
        } else if (type == 2) {
            // The closing NUL guarantees that the loop below leaves no unfinished text behind. The
            // empty test must come first, since back() needs at least one byte.
            if (d.empty() || d.back() != 0) return "damaged version stamp: the string table does not end with a NUL";
            std::vector<std::string> texts;
            std::size_t start = 0;
            for (std::size_t i = 0; i < d.size(); ++i) {
                if (d[i] != 0) continue;
                texts.emplace_back(reinterpret_cast<const char*>(d.data()) + start, i - start);
                start = i + 1;
            }
            // The table name plus whole pairs makes an odd count: a name and 9 pairs are 19 texts.
            // Two NULs in a row give an empty text, which counts too.
            if (texts.size() % 2 != 1) return "damaged version stamp: a key of the string table without a value";
            stamp->tableName = texts[0];
            for (std::size_t i = 1; i < texts.size(); i += 2) stamp->strings.emplace_back(texts[i], texts[i + 1]);
            stamp->stringBytes.assign(d.begin(), d.end());
        } else {
            if (d.size() != 4) return "damaged version stamp: the translation has the wrong size";
            // Low byte first: bytes 09 04 give 0x0409.
            stamp->language = static_cast<std::uint16_t>(d[0] | d[1] << 8);
            stamp->codePage = static_cast<std::uint16_t>(d[2] | d[3] << 8);
            stamp->translationBytes.assign(d.begin(), d.end());
        }
    }
    // Notes may come in any order, so what is missing is known only after the loop. An empty
    // section ends up here as well.
    if (!have[1]) return "damaged version stamp: no fixed part";
    if (!have[2]) return "damaged version stamp: no string table";
    if (!have[3]) return "damaged version stamp: no translation";
    return {};
}

}  // namespace

// Scans in file order, so the first of two equal keys wins. The pointer leads into strings and is
// good only while that vector is unchanged and the Stamp exists.
const std::string* Stamp::Find(const std::string& key) const {
    for (const auto& [k, v] : strings)
        if (k == key) return &v;
    return nullptr;
}

ReadResult ReadVersionStamp(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (file.size() < 4 || std::memcmp(file.data(), kMagic, 4) != 0) return Fail("not an ELF file");
    if (file.size() < 6) return Fail("truncated ELF header");
    Fields elf(file);
    if (file[4] != 1 && file[4] != 2) return Fail("unknown ELF class " + std::to_string(file[4]));
    if (file[5] != 1 && file[5] != 2) return Fail("unknown ELF byte order " + std::to_string(file[5]));
    elf.is64 = file[4] == 2;
    elf.little = file[5] == 1;
    const std::uint64_t headerSize = elf.is64 ? 64 : 52;
    // From here on the whole header is present, so the Get calls on it cannot fall outside the
    // file.
    if (file.size() < headerSize) return Fail("truncated ELF header");

    const unsigned w = elf.Word();
    // After e_shoff come 4 + 2 + 2 + 2 = 10 bytes before e_shentsize. In a 64-bit file that puts
    // it at 40 + 8 + 10 = 58, in a 32-bit one at 32 + 4 + 10 = 46.
    const std::uint64_t at = elf.is64 ? 40 : 32;  // e_shoff, then e_flags, e_ehsize, ... e_shstrndx
    const std::uint64_t shoff = elf.Get(at, w);
    const std::uint64_t shentsize = elf.Get(at + w + 10, 2);
    std::uint64_t shnum = elf.Get(at + w + 12, 2);
    std::uint64_t shstrndx = elf.Get(at + w + 14, 2);
    if (shoff == 0) return Fail("no version stamp (the file has no section table)");
    // Larger entries are accepted and used as the stride; smaller ones would make the field reads
    // run into the next entry.
    const std::uint64_t entryMin = elf.is64 ? 64 : 40;
    if (shentsize < entryMin) return Fail("section table entries too small (" + std::to_string(shentsize) + " bytes)");
    // Requires room for one entry, because section 0 is read next, before the count is known.
    if (shoff > file.size() || shentsize > file.size() - shoff)
        return Fail("section table lies past the end of the file");
    // Section 0 holds the counts that do not fit the header.
    if (shnum == 0) shnum = elf.Get(shoff + (elf.is64 ? 32 : 20), w);
    if (shstrndx == 0xFFFF) shstrndx = elf.Get(shoff + (elf.is64 ? 40 : 24), 4);
    // Dividing the room left avoids shnum * shentsize, which could wrap. With 6400 bytes left and
    // 64-byte entries, up to 100 sections pass. The divisor is at least 40 here.
    if (shnum > (file.size() - shoff) / shentsize) return Fail("section table lies past the end of the file");

    // Needs i < shnum; with the table check above, each field then lies in the file. The section's
    // own offset and size are still unchecked, which is what inFile is for.
    auto section = [&](std::uint64_t i) {
        const std::uint64_t e = shoff + i * shentsize;
        Section s;
        s.name = static_cast<std::uint32_t>(elf.Get(e, 4));
        s.type = static_cast<std::uint32_t>(elf.Get(e + 4, 4));
        s.offset = elf.Get(e + (elf.is64 ? 24 : 16), w);
        s.size = elf.Get(e + (elf.is64 ? 32 : 20), w);
        return s;
    };
    auto inFile = [&](const Section& s) { return s.offset <= file.size() && s.size <= file.size() - s.offset; };

    // Also catches a table whose count is still 0 after looking at section 0.
    if (shstrndx >= shnum) return Fail("the section names' index lies outside the section table");
    const Section names = section(shstrndx);
    if (!inFile(names)) return Fail("the section names lie past the end of the file");
    const auto nameBytes = elf.Bytes(names.offset, names.size);
    // A name offset outside the names counts as no match, not as an error. Comparing the NUL too
    // rejects longer names that merely begin with ours.
    auto nameIs = [&](std::uint32_t off) {
        const std::size_t len = sizeof kSection;  // with its NUL
        return off <= nameBytes.size() && len <= nameBytes.size() - off &&
               std::memcmp(nameBytes.data() + off, kSection, len) == 0;
    };

    // The first section of that name decides: if it is damaged the result is an error, and no
    // later one is tried.
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const Section s = section(i);
        if (!nameIs(s.name)) continue;
        if (s.type != kShtNote) return Fail("damaged version stamp: its section is not a note section");
        if (!inFile(s)) return Fail("damaged version stamp: its section lies past the end of the file");
        Stamp stamp;
        std::string error = ReadNotes(elf.Bytes(s.offset, s.size), elf.little, &stamp);
        if (!error.empty()) return Fail(std::move(error));
        return ReadResult{std::move(stamp), {}};
    }
    return Fail("no version stamp");
}

ReadResult ReadVersionStampFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(std::strerror(errno));
    // Tested before opening, since opening a FIFO could block and st_size tells the content's
    // length only for a regular file.
    if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot be opened");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after stat gives fewer bytes and is refused. An empty file passes here
    // and is reported as not ELF.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return Fail("cannot be read");
    return ReadVersionStamp(bytes);
}

// Each half is 16 bits: ms 0x00000C91 and ls 0x00001774 give 0.3217.0.6004.
std::string DottedVersion(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

namespace {

std::string Hex(std::uint32_t v, int digits) {
    // Room for 0x, the 8 digits a 32-bit value can need, and the NUL.
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Printable ASCII as it is, every other byte as \xNN; a backslash and a quote escaped.
std::string Shown(const std::string& s) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not turn negative and print as more than two hex
    // digits.
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

}  // namespace

std::string FormatStamp(const Stamp& s) {
    const FixedPart& f = s.fixed;
    // Longer text is left whole, so a long key shifts its line's columns but loses nothing.
    auto padded = [](std::string text, std::size_t width) {
        if (text.size() < width) text.append(width - text.size(), ' ');
        return text;
    };
    std::string out;
    auto line = [&](const char* label, const std::string& value) { out += padded(label, 19) + value + "\n"; };
    line("File version:", DottedVersion(f.fileVersionMS, f.fileVersionLS));
    line("Product version:", DottedVersion(f.productVersionMS, f.productVersionLS));
    line("Structure version:", Hex(f.structVersion, 8));
    line("Flags:", Hex(f.flags, 8) + " (mask " + Hex(f.flagsMask, 8) + ")");
    line("File OS:", std::to_string(f.fileOS));
    line("File type:", std::to_string(f.fileType));
    line("File subtype:", std::to_string(f.fileSubtype));
    line("File date:", Hex(f.dateMS, 8) + " " + Hex(f.dateLS, 8));
    line("Translation:", Hex(s.language, 4) + " " + Hex(s.codePage, 4));
    line("String table:", "\"" + Shown(s.tableName) + "\"");
    // Escaping comes before padding so that the width counts printed characters: a key of Key and
    // byte 1B shows as 7 characters and gets 10 spaces. The separate space keeps key and value
    // apart when the key fills the column.
    for (const auto& [key, value] : s.strings) out += "  " + padded(Shown(key), 17) + " \"" + Shown(value) + "\"\n";
    return out;
}

}  // namespace verstamp
