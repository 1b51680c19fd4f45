/*
 * Holds the tables and rules behind the engineering dialogs. For Runtime Reports, a selected or
 * typed sequence is kept in its "^n" form and converted only when sent, then passed to the stack
 * as the log text. For Ftp Selection, the stored names and indexes are checked and combined into
 * one transfer record, and nothing reaches the stack unless that record is complete. Selections
 * are plain indexes into the static tables, so the order of a table is also the order of the rows
 * on screen.
 */
#include "ui/EngineeringLogic.h"

#include <cstdio>
#include <filesystem>

#include "platform/MessageBox.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace tkv::eng {

std::optional<std::string> HelpFile() {
    char buffer[512] = {};
    // The default is an empty string, so a missing key looks the same as an empty one and gives no
    // help file.
    GetPrivateProfileString("HELP", "HELPFILE", "", buffer, sizeof buffer, "tkvsetup32.ini");
    if (buffer[0] == '\0') return std::nullopt;
    const std::string path = platform::TranslatePath(buffer);
    // With the error_code overload a path that cannot be examined counts as not found instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "help file not found: %s\n", path.c_str());
        return std::nullopt;
    }
    return path;
}

const std::vector<RuntimeReportsLogic::Entry>& RuntimeReportsLogic::Entries() {
    static const std::vector<Entry> entries = {
        {"Ess", "5^n1^nq^nq^nq^n"},
        {"Scb", "5^n2^nq^nq^nq^n"},
        {"Iit", "5^n3^nq^nq^nq^n"},
        {"Scam", "5^n4^nq^nq^nq^n"},
        {"Lcn", "5^n5^nq^nq^nq^n"},
        {"Ui", "5^n6^n20^nq^nq^nq^n"},
        {"Tvk", "5^n7^n20^nq^nq^nq^n"},
        {"Crash History", "5^nf^nq^nq^nq^n"},
        {"Rdt", "5^nr^n20^nq^nq^nq^n"},
        {"New CPU Usage", "z^n2^n100^n900^nq^nq^n"},
        {"Old Cpu Usage", "1^n1^n100^n900^nq^nq^n"},
        {"R. Task", "2^n3^n100^nq^nq^n"},
        {"R. Task(Range)", "2^n1^n100^n900^nq^nq^n"},
        {"R. Task Usage", "3^n10^nq^nq^n"},
        {"Task Stack Depth", "4^nq^nq^n"},
        {"Disable Logging", "5^ni^nq^nq^nq^n"},
        {"Enable ESS Log", "5^nk^nq^nq^nq^n"},
        {"Enable UI Log", "5^nl^nq^nq^nq^n"},
        {"Enable TVK Log", "5^nm^nq^nq^nq^n"},
        {"Enable RDT Log", "5^nn^nq^nq^nq^n"},
    };
    return entries;
}

std::string RuntimeReportsLogic::RowText(const Entry& entry) {
    std::string row = entry.name;
    // "Ess" gets 13 blanks, while "Task Stack Depth" is exactly 16 characters long and gets none.
    // A longer name would be kept whole, not cut.
    if (row.size() < kNameWidth) row.append(kNameWidth - row.size(), ' ');
    return row + '\t' + entry.sequence;
}

std::string RuntimeReportsLogic::Convert(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '^') {
            // "5^n1" becomes 5, a line feed and 1. A "^" before another character is dropped
            // alone, so "a^b" gives "ab" and "^^n" gives a single line feed.
            out += field[i];
        } else if (i + 1 < field.size() && field[i + 1] == 'n') {
            out += '\n';
            ++i;
        }
    }
    return out;
}

void RuntimeReportsLogic::Select(int row) {
    const auto& entries = Entries();
    // A row outside the table leaves the field as it was.
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    field_ = entries[static_cast<std::size_t>(row)].sequence;
}

bool RuntimeReportsLogic::Send() {
    // The length limit applies to the converted text, where each "^n" counts once: the "Ess"
    // sequence has 15 characters in the field and 10 when sent. A field holding just "^" converts
    // to nothing and is refused without a box.
    const std::string text = Convert(field_);
    if (text.empty()) return false;
    if (text.size() > kMaxSequence) {
        MessageBox(0, "The sequence is longer than 50 characters.", "Runtime Reports", MB_OK);
        return false;
    }
    stack_.CreateLog(text);
    return true;
}

bool RuntimeReportsLogic::BeginFtp() {
    // The flag stays set until EndFtp, so each true result must be followed by that call or the
    // dialog cannot be opened again.
    if (ftpOpen_) return false;
    ftpOpen_ = true;
    return true;
}

const std::vector<std::string>& FtpSelectionLogic::SourceNames() {
    static const std::vector<std::string> names = {"cpuusagegraph",    "esslog",         "scblog",          "iitlog",
                                                   "oldcpuusagegraph", "rtaskbacktrace", "rtaskusagegraph", "scamlog",
                                                   "taskstackdepths",  "lcnlog",         "uilog",           "tkvlog",
                                                   "crashlog",         "crashhistory",   "rdtlog"};
    return names;
}

const std::vector<std::string>& FtpSelectionLogic::FileTypes() {
    // These texts are more than labels: the chosen one goes into the record as its transfer mode.
    static const std::vector<std::string> types = {"netascii", "octet"};
    return types;
}

const std::vector<std::string>& FtpSelectionLogic::Platforms() {
    static const std::vector<std::string> platforms = {"Ess ", "Iot", "Ui", "Local Host"};
    return platforms;
}

std::optional<std::uint16_t> FtpSelectionLogic::HostOf(const std::string& platform) {
    struct Prefix {
        const char* text;
        std::uint16_t host;
    };
    static const Prefix kPrefixes[] = {{"Ess", 0}, {"Local", 127}, {"Iot", 1}, {"Ui", 2}};
    // rfind from position 0 tests for a prefix, so "Ess " matches despite its trailing blank and
    // "Local Host" gives 127. A new entry in Platforms needs a prefix here, or Record returns
    // nothing for it.
    for (const Prefix& p : kPrefixes)
        if (platform.rfind(p.text, 0) == 0) return p.host;
    return std::nullopt;
}

std::optional<proto::TransferRecord> FtpSelectionLogic::Record(std::uint32_t direction) const {
    // The source is checked first, so with both names missing only its box appears.
    if (source_.empty()) {
        MessageBox(0, "Must Enter a Source Filename", "Invalid Filename", MB_OK);
        return std::nullopt;
    }
    if (destination_.empty()) {
        MessageBox(0, "Must Enter a Destination Filename", "Invalid Filename", MB_OK);
        return std::nullopt;
    }
    const auto& types = FileTypes();
    const auto& platforms = Platforms();
    // A combo box without a current item reports -1; such an index ends the attempt here, without
    // a box.
    if (fileType_ < 0 || fileType_ >= static_cast<int>(types.size())) return std::nullopt;
    if (platform_ < 0 || platform_ >= static_cast<int>(platforms.size())) return std::nullopt;
    const auto host = HostOf(platforms[static_cast<std::size_t>(platform_)]);
    if (!host) return std::nullopt;
    proto::TransferRecord record;
    record.direction = direction;
    record.source = source_;
    record.destination = destination_;
    record.mode = types[static_cast<std::size_t>(fileType_)];
    record.host = *host;
    return record;
}

bool FtpSelectionLogic::Start(std::uint32_t direction) {
    const auto record = Record(direction);
    if (!record) return false;
    // The stack is given a complete record; true says only that the request was made, as
    // StartTransfer returns no result.
    stack_.StartTransfer(*record);
    return true;
}

}  // namespace tkv::eng
