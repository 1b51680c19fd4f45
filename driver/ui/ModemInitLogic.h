// The Modem Initialization dialog without widgets: the modem types of "tvkmodms.ini" and the
// five MODEM settings it edits.
#pragma once

#include <string>
#include <vector>

namespace corbel::ui {

// Every text enclosed in '[' and ']' in the modem type file, in file order. A name longer than
// kMaxModemTypeName characters, or one that runs past the end of its line, is skipped.
inline constexpr std::size_t kMaxModemTypeName = 91;
std::vector<std::string> ReadModemTypes(const std::string& path);

class ModemInitLogic {
public:
    enum : int {
        kDialogId = 115,
        kModemTypeId = 1004,
        kInitId = 1089,
        kPrefixId = 1001,
        kSuffixId = 1002,
        kHangUpId = 1003,
        kExitId = 1,
        kSaveId = 1008,
        kHelpId = 1066,
    };
    struct Fields {
        std::string modemType;
        std::string init;
        std::string prefix;
        std::string suffix;
        std::string hangUp;
    };

    // Opening: the modem types from the suite directory's "tvkmodms.ini" and the stored fields.
    void Open();
    const std::vector<std::string>& modemTypes() const { return types_; }
    // The row of the stored modem type in the list, -1 when it is not there.
    int selectedType() const;
    Fields& fields() { return fields_; }
    // "Save": false (with a message) when the setup file refused a value.
    bool Save();

private:
    std::vector<std::string> types_;
    Fields fields_;
};

}  // namespace corbel::ui
