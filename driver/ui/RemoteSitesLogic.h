// The Remote Sites and Remote Entry dialogs without widgets. The list is kept sorted as the
// list box keeps it; the dialogs these open (Remote Entry, the file dialogs) and the message
// boxes are reached through hooks and the platform's MessageBox.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corbel::ui {

struct RemoteSite {
    std::string serial;
    std::string location;
    std::string phone;
};

class RemoteEntryLogic {
public:
    enum : int {
        kDialogId = 159,
        kSerialId = 1012,
        kLocationId = 1016,
        kPhoneId = 1017,
        kOkId = 1,
        kCancelId = 1008,
        kHelpId = 1066,
    };
    static constexpr int kSerialMax = 11;
    static constexpr int kLocationMax = 30;
    static constexpr int kPhoneMax = 50;

    // Empty for Add; the entry's fields for Edit, whose serial number is then read-only.
    explicit RemoteEntryLogic(RemoteSite initial = {})
        : site_(std::move(initial)), serialReadOnly_(!site_.serial.empty()) {}
    bool serialReadOnly() const { return serialReadOnly_; }
    const RemoteSite& site() const { return site_; }
    // "&OK" with the fields as entered: true when the dialog closes with OK. A field over its
    // limit or an empty serial number shows its message and keeps the dialog open.
    bool Ok(const RemoteSite& entered);

private:
    RemoteSite site_;
    bool serialReadOnly_;
};

class RemoteSitesLogic {
public:
    enum : int {
        kDialogId = 158,
        kPathId = 1012,
        kListId = 1011,
        kPhoneId = 1005,
        kExitId = 1,
        kBrowseId = 1008,
        kAddId = 1091,
        kEditId = 1092,
        kDeleteId = 1047,
        kHelpId = 1048,
        kSerialHeadingId = 1066,
        kLocationHeadingId = 1067,
    };
    static constexpr int kTabStops[3] = {76, 240, 520};
    static constexpr std::size_t kMaxEntries = 1000;

    struct Hooks {
        // Runs Remote Entry modally; the entered site on OK.
        std::function<std::optional<RemoteSite>(const RemoteSite& initial)> runEntry;
        // The file-open and file-save dialogs (filter "*.lst *.LST"); the chosen path on OK.
        std::function<std::optional<std::string>()> openFile;
        std::function<std::optional<std::string>()> saveFile;
        // A line for the driver's trace (damaged files).
        std::function<void(const std::string&)> trace;
    };

    explicit RemoteSitesLogic(Hooks hooks) : hooks_(std::move(hooks)) {}

    // Opening: the path is PATHSET support followed directly by "DEFAULT.LST"; loads it.
    void Open();
    void Load(const std::string& path);
    void Browse();
    void Add();
    void Edit();
    void Delete();
    void Select(int row);  // a click in the list; -1: none
    // "E&xit" (and a double click): asks for a path when there is none, saves when modified.
    void Exit();

    const std::string& path() const { return path_; }
    const std::vector<std::string>& entries() const { return entries_; }
    int selection() const { return selection_; }
    const std::string& shownPhone() const { return shownPhone_; }
    bool modified() const { return modified_; }
    // The site taken from the last selection, handed to the caller on OK.
    const RemoteSite& taken() const { return taken_; }

    // The list box's order: letter case ignored, then byte order.
    static bool SortsBefore(const std::string& a, const std::string& b);

private:
    int Insert(const std::string& entry);  // keeps the order; the new row
    void TakeSelection();
    void Save();

    Hooks hooks_;
    std::string path_;
    std::vector<std::string> entries_;
    int selection_ = -1;
    std::string shownPhone_;
    bool modified_ = false;
    RemoteSite taken_;
};

}  // namespace corbel::ui
