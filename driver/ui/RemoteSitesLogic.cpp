/*
 * Holds the state and rules of the two dialogs: a sorted list of entries, the selected row, and
 * the site and phone number taken from that row. Open works out the default path and hands it to
 * Load, which fills the list; Add, Edit, Delete and Select then change it, and Exit saves if
 * something was modified. New entries go through Insert, which keeps the order. selection_ is -1
 * or a valid row, and TakeSelection must follow a change of it so that the taken site matches.
 */
#include "RemoteSitesLogic.h"

#include <platform/MessageBox.h>
#include <platform/paths.h>

#include <algorithm>
#include <cctype>

#include "RemoteSitesFile.h"
#include "Settings.h"

namespace corbel::ui {
namespace {

// The framework's standard box: the library's name as caption, OK, the warning icon.
void StandardBox(const char* text) { MessageBox(0, text, "Corbelink", MB_OK | MB_ICONEXCLAMATION); }

// Limits count characters, not UTF-8 bytes, so accented letters cost one each. Exactly limit
// characters pass.
bool CheckLength(const std::string& text, int limit) {
    if (Utf8Length(text) <= static_cast<std::size_t>(limit)) return true;
    const std::string message = "Please enter no more than " + std::to_string(limit) + " characters.";
    StandardBox(message.c_str());
    return false;
}

}  // namespace

bool RemoteEntryLogic::Ok(const RemoteSite& entered) {
    // The checks stop at the first field that is too long, so one press of OK shows at most one
    // message. site_ changes only once all checks have passed.
    if (!CheckLength(entered.serial, kSerialMax) || !CheckLength(entered.location, kLocationMax) ||
        !CheckLength(entered.phone, kPhoneMax))
        return false;
    if (entered.serial.empty()) {
        StandardBox("Must Enter a Serial Number\nor\nClick On Cancel");
        return false;
    }
    site_ = entered;
    return true;
}

bool RemoteSitesLogic::SortsBefore(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for negative values, which bytes of UTF-8 text
        // can be where char is signed.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    // With a common prefix the shorter text comes first. Texts that differ only in case fall
    // through to byte order, so "ABC" precedes "abc" and only identical texts tie.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

void RemoteSitesLogic::Open() {
    // No separator is added: "data/" gives "data/DEFAULT.LST", and a missing setting gives the
    // bare name handled below.
    std::string path = SettingText("PATHSET", "support", "") + "DEFAULT.LST";
    path = platform::TranslatePath(path);
    // A bare name lives in the suite directory, like every other file of the suite.
    if (platform::IsBareName(path)) path = platform::SuiteDirectory() + "/" + path;
    Load(path);
}

void RemoteSitesLogic::Load(const std::string& path) {
    path_ = path;
    entries_.clear();
    selection_ = -1;
    // Entries are sorted as they arrive, so the order in the file does not matter.
    for (const std::string& entry : ReadRemoteSitesFile(path_, hooks_.trace)) Insert(entry);
    if (!entries_.empty()) {
        selection_ = 0;
        TakeSelection();
    }
}

void RemoteSitesLogic::Browse() {
    entries_.clear();
    selection_ = -1;
    if (!hooks_.openFile) return;
    if (std::optional<std::string> chosen = hooks_.openFile()) Load(*chosen);
}

int RemoteSitesLogic::Insert(const std::string& entry) {
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), entry, SortsBefore);
    // The row is computed before the insertion, which invalidates the iterator. An entry equal to
    // existing ones goes after them.
    const int row = static_cast<int>(at - entries_.begin());
    entries_.insert(at, entry);
    return row;
}

void RemoteSitesLogic::Add() {
    modified_ = true;
    if (entries_.size() >= kMaxEntries) {
        StandardBox("Reached maximum allowed\nof 1000 entries per file.\nSave under a new file !");
        return;
    }
    if (!hooks_.runEntry) return;
    std::optional<RemoteSite> site = hooks_.runEntry(RemoteSite{});
    if (!site) return;
    for (const std::string& entry : entries_) {
        // Serial numbers are compared exactly, including letter case. On a match the entered site
        // is dropped and the list stays as it was.
        if (SiteEntryField(entry, 1) == site->serial) {
            StandardBox("Duplicate Serial Number\nPlease Re-Enter!");
            return;
        }
    }
    selection_ = Insert(MakeSiteEntry(site->serial, site->location, site->phone));
    TakeSelection();
}

void RemoteSitesLogic::Edit() {
    modified_ = true;
    if (selection_ < 0 || !hooks_.runEntry) return;
    const std::string& entry = entries_[selection_];
    std::optional<RemoteSite> site =
        hooks_.runEntry(RemoteSite{SiteEntryField(entry, 1), SiteEntryField(entry, 2), SiteEntryField(entry, 3)});
    if (!site) return;
    // The entry is removed and inserted anew because changed fields can move it to another row.
    // The reference entry is invalid from here on.
    entries_.erase(entries_.begin() + selection_);
    selection_ = Insert(MakeSiteEntry(site->serial, site->location, site->phone));
    TakeSelection();
}

void RemoteSitesLogic::Delete() {
    modified_ = true;
    if (selection_ < 0) return;
    entries_.erase(entries_.begin() + selection_);
    selection_ -= 1;  // the entry before it; none when it was the first
    TakeSelection();
}

void RemoteSitesLogic::Select(int row) {
    // A row outside the list counts as no selection, which keeps later indexing within bounds.
    selection_ = row >= 0 && row < static_cast<int>(entries_.size()) ? row : -1;
    TakeSelection();
}

// Without a selection the taken site and shown phone keep their last values.
void RemoteSitesLogic::TakeSelection() {
    if (selection_ < 0) return;
    const std::string& entry = entries_[selection_];
    taken_ = RemoteSite{SiteEntryField(entry, 1), SiteEntryField(entry, 2), SiteEntryField(entry, 3)};
    shownPhone_ = taken_.phone;
}

void RemoteSitesLogic::Exit() {
    // The path is asked for before saving because Save does nothing without one; a cancelled
    // dialog therefore writes nothing.
    if (path_.empty() && hooks_.saveFile) {
        if (std::optional<std::string> chosen = hooks_.saveFile()) path_ = *chosen;
    }
    if (modified_) Save();
}

void RemoteSitesLogic::Save() {
    if (path_.empty()) return;
    // Only an existing plain file needs a Yes; a missing one is created directly.
    switch (ClassifyListFile(path_)) {
        case ListFileKind::Protected: return;
        case ListFileKind::Plain:
            if (MessageBox(0, "Save before Exit ? ", "Writing Data", MB_YESNO) != IDYES) return;
            break;
        case ListFileKind::Missing: break;
    }
    WriteRemoteSitesFile(path_, entries_);
}

}  // namespace corbel::ui
