/*
 * Converts a list of site entries between UTF-8 text in memory and the bytes of a list file, and
 * decides whether a path may be written. Reading goes from the file through
 * DecodeRemoteInformation, whose Reader checks each field against the bytes left, and then through
 * Cp1252ToUtf8 for each entry. Writing builds the complete image with EncodeRemoteInformation
 * before the file is opened. The encoder and decoder share the escape values 0xFF and 0xFFFF for
 * long lengths and counts, so a change to one needs the same change in the other. Within an entry
 * the fields are split by tabs, which MakeSiteEntry writes and SiteEntryField counts.
 */
#include "RemoteSitesFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace corbel::ui {
namespace {

// Code points of bytes 0x80 to 0x9F; the unassigned ones stand for themselves.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one to three bytes, enough for the code points up to 0xFFFF that the table and the single
// bytes yield. For example 0x20AC becomes E2 82 AC: the top 4 bits, the middle 6 and the low 6.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at text[i], moving i past it; U+FFFD for a broken sequence.
char32_t NextCodePoint(const std::string& text, std::size_t& i) {
    // The lead byte is consumed before any check, so callers that loop until the end of the text
    // advance even on broken input.
    const auto b0 = static_cast<unsigned char>(text[i++]);
    if (b0 < 0x80) return b0;
    int more = 0;
    char32_t c = 0;
    // The high bits of the lead byte tell how many continuation bytes follow; the mask keeps its
    // payload bits.
    if ((b0 & 0xE0) == 0xC0) {
        more = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        more = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        more = 3;
        c = b0 & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < more; ++k) {
        // The offending byte is not consumed, so it is decoded on its own next time: E2 41 gives
        // U+FFFD and then 'A'.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return c;
}

// Low byte first, whatever the byte order of the machine: 0x012C is stored as 2C 01.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A bounded little-endian reader over the file image.
class Reader {
public:
    // Borrows the bytes without copying them, so the image must outlive the reader.
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t left() const { return n_ - at_; }
    bool U8(std::uint32_t& v) { return Take(1, v); }
    bool U16(std::uint32_t& v) { return Take(2, v); }
    bool U32(std::uint32_t& v) { return Take(4, v); }
    bool Bytes(std::size_t count, std::string& out) {
        // Compares with the bytes left instead of adding count to the position, so a huge count
        // from the file cannot wrap around.
        if (count > left()) return false;
        out.assign(reinterpret_cast<const char*>(p_ + at_), count);
        at_ += count;
        return true;
    }

private:
    // Reads a little-endian number of 1, 2 or 4 bytes. On failure neither the position nor v
    // changes.
    bool Take(int size, std::uint32_t& v) {
        if (left() < static_cast<std::size_t>(size)) return false;
        v = 0;
        for (int k = 0; k < size; ++k) v |= static_cast<std::uint32_t>(p_[at_ + k]) << (8 * k);
        at_ += size;
        return true;
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

// Starts from a new result, so entries decoded before the damage was found are dropped.
ListReadResult Damaged(std::string why) {
    ListReadResult r;
    r.status = ListReadStatus::Damaged;
    r.detail = std::move(why);
    return r;
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80 to 0x9F go through the table; other bytes equal their code point. Byte 0x80
        // becomes U+20AC, while 0xE9 stays U+00E9.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b));
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = NextCodePoint(text, i);
        // Code points 0x80 to 0x9F are left to the table search: U+0081 is found there as itself,
        // but U+0080 is not and becomes '?'. U+FFFD from a broken sequence ends as '?' in the same
        // way.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] == c) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

// Counts with the same decoder as the conversion, so a broken sequence counts as one character,
// just as it is written as one '?'.
std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        NextCodePoint(text, i);
        ++n;
    }
    return n;
}

std::vector<std::uint8_t> EncodeRemoteInformation(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> out;
    PutU32(out, kRemoteInformationTag);
    const auto count = static_cast<std::uint32_t>(entries.size());
    // 0xFFFF in the 16-bit count announces a 32-bit one, so a count of exactly 65535 must already
    // take the long form: FF FF, then FF FF 00 00.
    if (count < 0xFFFF) {
        PutU16(out, static_cast<std::uint16_t>(count));
    } else {
        PutU16(out, 0xFFFF);
        PutU32(out, count);
    }
    for (const std::string& entry : entries) {
        // The length is that of the converted bytes, not of the UTF-8 text, which may be longer.
        const std::string bytes = Utf8ToCp1252(entry);
        const auto len = static_cast<std::uint32_t>(bytes.size());
        // 0xFF escapes to 16 bits and 0xFFFF after it to 32 bits. A length of 254 is the byte FE,
        // 255 is FF FF 00, and 300 is FF 2C 01. 0xFFFE also takes the 32-bit form.
        if (len < 0xFF) {
            out.push_back(static_cast<std::uint8_t>(len));
        } else if (len < 0xFFFE) {
            out.push_back(0xFF);
            PutU16(out, static_cast<std::uint16_t>(len));
        } else {
            out.push_back(0xFF);
            PutU16(out, 0xFFFF);
            PutU32(out, len);
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

ListReadResult DecodeRemoteInformation(const std::uint8_t* bytes, std::size_t size) {
    // Returns status Empty before bytes is touched, so a null pointer is fine with size 0.
    if (size == 0) return {};
    Reader in(bytes, size);
    std::uint32_t tag = 0;
    if (!in.U32(tag)) return Damaged("shorter than its tag");
    if (tag != kRemoteInformationTag) {
        ListReadResult r;
        r.status = ListReadStatus::Foreign;
        return r;
    }
    std::uint32_t count = 0;
    if (!in.U16(count)) return Damaged("no entry count");
    // The 32-bit value replaces the escape value in count.
    if (count == 0xFFFF && !in.U32(count)) return Damaged("no long entry count");
    // Every entry takes at least its one length byte.
    if (count > in.left()) return Damaged("entry count beyond the end of the file");
    ListReadResult r;
    // The check above keeps this reservation in proportion to the file size, whatever count the
    // file claims.
    r.entries.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t len = 0;
        if (!in.U8(len)) return Damaged("entry length missing");
        // Each escape value is overwritten by the wider number after it; FF 2C 01 leaves len at
        // 300.
        if (len == 0xFF) {
            if (!in.U16(len)) return Damaged("entry length missing");
            if (len == 0xFFFF && !in.U32(len)) return Damaged("entry length missing");
        }
        std::string raw;
        if (!in.Bytes(len, raw)) return Damaged("entry longer than the rest of the file");
        r.entries.push_back(Cp1252ToUtf8(raw));
    }
    r.status = ListReadStatus::Ok;
    return r;
}

std::vector<std::string> ReadRemoteSitesFile(const std::string& path,
                                             const std::function<void(const std::string&)>& trace) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    // tellg gives -1 on failure, which must be caught before the cast to an unsigned type.
    if (length < 0) return {};
    if (static_cast<std::uint64_t>(length) > kMaxListFileBytes) {
        if (trace) trace("Remote sites file too large, not read: " + path);
        return {};
    }
    file.seekg(0);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
    // A zero-length file skips the read and reaches the decoder, which reports it as Empty.
    if (length > 0 && !file.read(reinterpret_cast<char*>(image.data()), length)) return {};
    ListReadResult r = DecodeRemoteInformation(image.data(), image.size());
    if (r.status == ListReadStatus::Damaged && trace)
        trace("Remote sites file damaged (" + r.detail + "), no entries read: " + path);
    return r.status == ListReadStatus::Ok ? std::move(r.entries) : std::vector<std::string>{};
}

bool WriteRemoteSitesFile(const std::string& path, const std::vector<std::string>& entries) {
    const std::vector<std::uint8_t> image = EncodeRemoteInformation(entries);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose comes first so the file is closed even after a short write. Its result counts too,
    // because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && written;
}

std::string MakeSiteEntry(const std::string& serial, const std::string& location, const std::string& phone) {
    return serial + '\t' + location + '\t' + phone + '\t';
}

std::string SiteEntryField(const std::string& entry, int field) {
    std::size_t start = 0;
    // Skips field - 1 tabs. In "12\tOslo\t555\t" field 2 starts at 3 and ends at the tab at 7,
    // giving "Oslo". Text without tabs is all field 1.
    for (int k = 1; k < field; ++k) {
        const std::size_t tab = entry.find('\t', start);
        if (tab == std::string::npos) return {};
        start = tab + 1;
    }
    const std::size_t end = entry.find('\t', start);
    return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

ListFileKind ClassifyListFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ListFileKind::Missing;
    // Only the last path component is tested for a leading dot, so a file inside a dot directory
    // does not count as hidden for that reason.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!S_ISREG(st.st_mode) || (!name.empty() && name[0] == '.') || ::access(path.c_str(), W_OK) != 0)
        return ListFileKind::Protected;
    return ListFileKind::Plain;
}

}  // namespace corbel::ui
