// The stack's engineering dialogs without widgets. Runtime Reports sends canned key sequences
// of the machine's run-time console as the argument of the Diag service's CreateLog call; Ftp
// Selection starts and stops TFTP client transfers by hand. The running stack is reached
// through EngineeringStack, each of whose calls is one entry into the stack; the Qt dialogs
// render these classes and show their boxes (through the platform's MessageBox).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/Tftp.h"

namespace tkv::eng {

// What the dialogs ask of the running stack. Called on the GUI thread without the stack lock;
// each call takes it and enters the stack once (nothing happens when no stack runs).
class EngineeringStack {
public:
    virtual ~EngineeringStack() = default;
    // Diag routine 68 with `text` as its argument, completed by the failure-only handler.
    virtual void CreateLog(const std::string& text) = 0;
    // A client transfer of `record`, unless one runs.
    virtual void StartTransfer(const proto::TransferRecord& record) = 0;
    // Ends the running client transfer, as not completed.
    virtual void StopTransfer() = 0;
};

// The help file both dialogs open (HELP HELPFILE of the setup file), at their context 74. None
// when the key is empty, or (with a line on stderr) when the file is missing.
inline constexpr int kHelpContext = 74;
std::optional<std::string> HelpFile();

class RuntimeReportsLogic {
public:
    enum : int {
        kDialogId = 128,
        kListId = 1000,
        kFieldId = 1012,
        kSendId = 4,
        kFtpId = 5,
        kHelpId = 3,
        kExitId = 2,
        kLogNameId = 1008,
        kDefaultSequencesId = 1009,
    };
    // The argument of routine 68 is a string of at most 50 characters.
    static constexpr std::size_t kMaxSequence = 50;
    static constexpr std::size_t kNameWidth = 16;
    // The list's one tab stop, in dialog units.
    static constexpr int kTabStopDialogUnits = 72;

    struct Entry {
        const char* name;
        const char* sequence;
    };
    static const std::vector<Entry>& Entries();
    // A list row: the name padded with blanks to 16 characters, a tab, the sequence.
    static std::string RowText(const Entry& entry);
    // Every "^n" becomes a line feed; any other "^" is dropped.
    static std::string Convert(const std::string& field);

    explicit RuntimeReportsLogic(EngineeringStack& stack) : stack_(stack) {}

    // An entry was selected: its sequence goes into the field.
    void Select(int row);
    void SetField(const std::string& text) { field_ = text; }
    const std::string& field() const { return field_; }

    // "Send &Request": the converted field, when not empty and not longer than 50 characters
    // (else the box "The sequence is longer than 50 characters."). True when it was sent.
    bool Send();

    // "&Ftp": true when the Ftp Selection dialog may open now (none is open); EndFtp when it closed.
    bool BeginFtp();
    void EndFtp() { ftpOpen_ = false; }
    bool ftpOpen() const { return ftpOpen_; }

private:
    EngineeringStack& stack_;
    std::string field_;
    bool ftpOpen_ = false;
};

class FtpSelectionLogic {
public:
    enum : int {
        kDialogId = 131,
        kSourceId = 1052,
        kDestinationId = 1054,
        kFileTypeId = 1000,
        kPlatformId = 1051,
        kGetId = 1008,
        kPutId = 1009,
        kStopId = 1010,
        kCancelId = 2,
        kHelpId = 3,
    };
    // Both name fields hold at most 100 characters; a longer text is cut, as the fields do.
    static constexpr std::size_t kMaxName = 100;

    static const std::vector<std::string>& SourceNames();
    static const std::vector<std::string>& FileTypes();
    static const std::vector<std::string>& Platforms();
    // The peer's address by the platform text's start: "Ess" 0, "Local" 127, "Iot" 1, "Ui" 2;
    // none for any other text.
    static std::optional<std::uint16_t> HostOf(const std::string& platform);

    explicit FtpSelectionLogic(EngineeringStack& stack) : stack_(stack) {}

    void SetSource(const std::string& name) { source_ = name.substr(0, kMaxName); }
    void SetDestination(const std::string& name) { destination_ = name.substr(0, kMaxName); }
    void SelectFileType(int index) { fileType_ = index; }
    void SelectPlatform(int index) { platform_ = index; }
    const std::string& source() const { return source_; }
    const std::string& destination() const { return destination_; }
    int fileType() const { return fileType_; }
    int platform() const { return platform_; }

    // The record a Get (direction 0) or Put (1) would start; none (after the box "Must Enter a
    // Source Filename" or "Must Enter a Destination Filename", caption "Invalid Filename") when a
    // name is missing.
    std::optional<proto::TransferRecord> Record(std::uint32_t direction) const;
    // "&Get" and "&Put": the transfer starts unless one runs. True when it was asked for.
    bool Get() { return Start(0); }
    bool Put() { return Start(1); }
    // "&Stop".
    void Stop() { stack_.StopTransfer(); }

private:
    bool Start(std::uint32_t direction);

    EngineeringStack& stack_;
    std::string source_;
    std::string destination_;
    int fileType_ = 0;  // "netascii"
    int platform_ = 0;  // "Ess "
};

}  // namespace tkv::eng
